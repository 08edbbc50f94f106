#pragma once
// The texts of jobs over many files (master frames, focus stacks, batch runs) and of
// their windows: numbered in section 46 of the language file by their German text; the
// batch functions' names, parameter labels and options in section 47 by their code.

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

class Language;

/// The text id of a job text (section 46); 0 for a text not in the list.
uint32_t job_text_id(std::string_view german);

/// `german` in the current language (German when the list or the file has no entry).
std::string job_text(const Language& language, std::string_view german);

/// What of a batch function a text names.
enum class BatchPart { name = 0, label1, label2, label3, label4, option };

/// The text of batch function `code` (0..35): key [code + 1] of section 47 for the name,
/// [code + 1.k] for label k and [code + 1.5] for the option.
std::string batch_function_text(const Language& language, int code, BatchPart part,
                                std::string_view german);

}  // namespace kv
