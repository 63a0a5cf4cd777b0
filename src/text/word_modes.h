// The segmentation modes besides the search listing of Segmenter (which
// stays the default of the segmentation endpoint):
//
//   precise  every character in exactly one word: the most probable split
//            over the dictionary (a word's probability its frequency over
//            the total; a character outside every word counts as
//            frequency 1), with runs of single characters that form no
//            dictionary word split again by the unknown-word model
//            (unknown_words.h), so that names stay whole;
//   full     every dictionary word found anywhere in the text, overlapping,
//            in order of where they start;
//   search engine
//            the precise words, each word of more than two characters
//            preceded by the dictionary words among its two-character
//            pieces (in text order) and, when it has more than three
//            characters, then by those among its three-character pieces
//            (looked up as dictionary words are, capitals folded).
//
// All first cut the text into blocks: runs of Han characters, ASCII letters
// and digits and the signs + # & . _ % - are segmented as above; between
// them, each white-space character (a CR LF pair as one) is a word, and the
// other characters are words one by one (precise, search engine) or as
// whole runs (full).
// Words keep the text's own bytes (no case folding). Pure functions over an
// immutable dictionary; any thread.
#pragma once

#include <string>
#include <string_view>

#include "text/dictionary.h"

namespace wm::text {

enum class WordMode { kPrecise, kFull, kSearchEngine };

// Appends the words of `text` in `mode` to `out`, separated by `sep`.
// REQUIRES: text.size() < 4 GiB.
void AppendModeWords(const Dictionary& dict, WordMode mode, std::string_view text, std::string_view sep,
                     std::string& out);

}  // namespace wm::text
