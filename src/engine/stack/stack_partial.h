#pragma once
// The running sum of a stacked series, and the same sum as a partial file (".kvp") that
// one machine of a sharded run writes and `combine-partials` reduces. A stack is
// accumulated in double precision so that the order of frames, and how they are
// shared among machines, changes the result by rounding only (not at all for
// integer-valued frames).

#include <string>
#include <vector>

#include "core/status.h"
#include "image/header_cards.h"
#include "image/image.h"
#include "stack/shift_list.h"

namespace kv {

struct StackPartial {
    enum class Kind {
        sum,      ///< values: sum of the aligned frames' defined values; coverage: their count
        minimum,  ///< values: the smallest defined value so far (transparent: none yet)
        maximum,  ///< values: the largest
        band,     ///< values: rows first_row.. of a finished result (the two-pass functions)
    };
    Kind kind = Kind::sum;
    int width = 0, height = 0, planes = 1;  ///< of the whole result
    int first_row = 0, rows = 0;            ///< the rows held: 0 and height but for bands
    std::vector<double> values;             ///< planes x rows x width, plane after plane
    std::vector<double> coverage;           ///< sum: same layout; empty for the others
    int frames = 0;                         ///< frames that went in
    double temperature_sum = 0;             ///< "CCD-TEMP" of the frames that had one
    int temperature_count = 0;
    std::vector<FrameShift> shifts;         ///< the frames' records, in order
    Image attributes;                       ///< the result's attributes (planes empty)
    HeaderCards header;                     ///< the first frame's cards
};

/// Saving is atomic. Loading checks every size against the file before it allocates.
Status save_stack_partial(const std::string& path, const StackPartial& partial);
Result<StackPartial> load_stack_partial(const std::string& path);

/// Reduces partials of one stack: sums add (values, coverage, frames, temperatures),
/// minima and maxima combine, bands are put together by their rows. Refuses partials
/// that differ in kind or size, and bands that overlap or leave rows out.
Result<StackPartial> reduce_partials(std::vector<StackPartial> partials);

/// The finished image of a complete partial: for a sum, values / coverage x frames
/// where coverage > 0 (the frame mean times the frame count) and transparent elsewhere;
/// the others as they are. Mean "CCD-TEMP" and the cards go into `header`.
Result<Image> partial_image(const StackPartial& partial, HeaderCards& header);

}  // namespace kv
