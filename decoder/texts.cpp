/*
 * Holds the English and German text tables and builds the periodic status line from the chosen
 * one, joining its parts with a spaced middle dot.
 */
#include "texts.h"

#include "text_format.h"

namespace dialwatch {
namespace {

// Initialisers follow the member order of Texts: audio word, listening, level word, squelch closed
// and open, sequences word, tones word, tone word.
constexpr Texts kEnglish{"audio",        "listening \u2026", "level", "squelch closed",
                         "squelch open", "DTMF sequences",   "tones", "Tone"};

constexpr Texts kGerman{
    "Audio",       "h\u00f6rt zu \u2026", "Pegel", "Rauschsperre zu", "Rauschsperre offen",
    "DTMF-Folgen", "T\u00f6ne",           "Ton"};

constexpr std::string_view kSeparator = " \u00b7 ";

}  // namespace

const Texts& texts_for(bool lang_de) { return lang_de ? kGerman : kEnglish; }

// English, level −12.4, squelch open, 3 sequences and 1 tone give "level -12 dB · squelch open · 3
// DTMF sequences · 1 tones".
std::string periodic_status_text(bool lang_de, double level_db, bool squelch_open,
                                 std::uint32_t sequence_count, std::uint32_t tone_count) {
  const Texts& t = texts_for(lang_de);
  std::string s;
  s.append(t.level_word);
  s.push_back(' ');
  s.append(format_fixed(level_db, 0));
  s.append(" dB");
  s.append(kSeparator);
  s.append(squelch_open ? t.squelch_open : t.squelch_closed);
  s.append(kSeparator);
  s.append(std::to_string(sequence_count));
  s.push_back(' ');
  s.append(t.sequences_word);
  s.append(kSeparator);
  s.append(std::to_string(tone_count));
  s.push_back(' ');
  s.append(t.tones_word);
  return s;
}

}  // namespace dialwatch
