// Every human-readable text of the decoder, in English and German (UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dialwatch {

struct Texts {
  std::string_view audio_word;  // first value of the banner
  std::string_view listening;   // status after a "start"
  std::string_view level_word;
  std::string_view squelch_closed;
  std::string_view squelch_open;
  std::string_view sequences_word;
  std::string_view tones_word;
  std::string_view tone_word;  // tone message
};

const Texts& texts_for(bool lang_de);

// "{level word} {level:.0} dB · {squelch} · {sequences} {word} · {tones} {word}"
std::string periodic_status_text(bool lang_de, double level_db, bool squelch_open,
                                 std::uint32_t sequence_count, std::uint32_t tone_count);

}  // namespace dialwatch
