#pragma once
// How the menu runs the pixel-mathematics commands.

#include <string>
#include <vector>

#include "workbench/workbench.h"
#include "ops/descriptor.h"
#include "process/pixel_math/pixel_math.h"

namespace kv {

/// Noise settings from the values of "add-noise": p[0] the rms strength, p[1] a sum of
/// options (1 "Random" instead of "Gauss", 2 "Tiefpass", 4 "Stärke der Bildhelligkeit
/// anpassen"); the seed is fixed, so the same settings give the same noise.
NoiseParams noise_params(const OpValues& values);

/// The noise dialog's strength for its track bar position 0..100: ((100 - pos) / 3)²,
/// shown with two decimals in the edit field (position 91 gives 9.00).
double noise_strength_for_position(int position);

/// One value prompt: the dialog caption and its label.
struct PromptText {
    std::string caption;
    std::string label;
};

/// The prompts a pixel-mathematics command asks for `image`, in order (translated through
/// wb's language): per-plane commands once per plane ("Rot:", "Grün:", "Blau:" or "Y:",
/// "U:", "V:"; "Wert:" for one plane; multiply and divide add a line "Faktor
/// (Fließkomma):" or "Divisor (Fließkomma):", which alone is the one-plane label), the
/// limits "(kleinere Werte -> Wert)" and "(größere Werte -> Wert)", the PSF radius
/// "Radius" / "(<=50)", the shift "Pixelwert nach 0 verschieben" / "Um Wieviel:". Captions
/// are the menu caption without "&" unless named. Empty for commands without a prompt.
std::vector<PromptText> pixel_math_prompts(const Workbench& wb, const OperationDescriptor& op,
                                           const Image& image);

/// True for the commands that copy the active slot into a free slot and change the copy
/// ("Wert multiplizieren", "Wert dividieren", the limits, logarithm, square root, square,
/// rounding, noise, shift toward zero); the others change the active slot in place.
bool works_on_copy(const OperationDescriptor& op);

/// Runs a pixel-mathematics command on the active slot as its menu item does: in place
/// ("Wert addieren" over the whole image also raises the display black and white point
/// by the first value; "Invertieren" writes no HISTORY card), or on a copy in the lowest
/// free slot (work region = the source's selection; the whole
/// image for "Pixelwerte nach 0 verschieben"), which gets its HISTORY card, display
/// range, automatic scaling (not after rounding) and is shown and becomes active; the PSF
/// image goes into a new slot of its own (make_psf_slot), with or without an active image.
/// A failed or cancelled command frees the copy again. Returns the slot that changed.
Result<int> run_pixel_math(Workbench& wb, const OperationDescriptor& op, const OpValues& values);

/// The command "PSFbild mit Gaußverteilung generieren": the PSF image in the lowest free
/// slot, named "PSFGauss0", with a minimal header, display range set and shown. Returns
/// the slot; Error::bad_parameter for a radius out of range (nothing happens),
/// Error::no_free_slot.
Result<int> make_psf_slot(Workbench& wb, double radius);

}  // namespace kv
