// The segmentation modes besides the search listing of Segmenter:
//
//   precise  every character in exactly one word: the most probable split
//            over the dictionary (a word's probability its frequency over
//            the total; a character outside every word counts as
//            frequency 1), with runs of single characters that form no
//            dictionary word split again by the unknown-word model
//            (unknown_words.h), so that names stay whole;
//   full     every dictionary word found anywhere in the text, overlapping,
//            in order of where they start.
//
// Both first cut the text into blocks: runs of Han characters, ASCII letters
// and digits and the signs + # & . _ % - are segmented as above; between
// them, each white-space character (a CR LF pair as one) is a word, and the
// other characters are words one by one (precise) or as whole runs (full).
// Words keep the text's own bytes (no case folding). Pure functions over an
// immutable dictionary; any thread.
#pragma once

#include <string>
#include <string_view>

#include "text/dictionary.h"

namespace wm::text {

enum class WordMode { kPrecise, kFull };

// Appends the words of `text` in `mode` to `out`, separated by `sep`.
// REQUIRES: text.size() < 4 GiB.
void AppendModeWords(const Dictionary& dict, WordMode mode, std::string_view text, std::string_view sep,
                     std::string& out);

}  // namespace wm::text
