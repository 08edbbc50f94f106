#pragma once
// Words of the operations' own dialogs that have no number of their own: slider labels,
// check boxes, radio groups and items, and the questions of commands that ask for values.
// They are numbered in section 45 of the language file, by their German text, so that
// one translation serves every operation that uses the word.

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

class Language;

/// The text id of an operation's word (section 45), looked up by its German text with
/// "&" marks and a trailing ":" or blank ignored; 0 for a word not in the list.
uint32_t operation_text_id(std::string_view german);

/// `german` in the current language: each line on its own (a question may name the plane
/// on one line and the value on the next), a trailing ":" kept as written in German.
/// Words not in the list stay German.
std::string operation_text(const Language& language, std::string_view german);

}  // namespace kv
