// Helpers for the dialwatch tests: running a frame stream through the decoder in-process or
// through the real program, and spelling out expected record lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_frames.h"

namespace dwtest {

std::vector<std::string> split_lines(const std::string& text);

// Feeds the frames of `stream` to an in-process decoder, then ends the input.
std::vector<std::string> decode_in_process(const testaudio::Bytes& stream);

struct ProgramResult {
  int exit_status = -1;  // exit status, or -1 when it did not exit normally
  bool timed_out = false;
  std::string out;
  std::vector<std::string> lines() const { return split_lines(out); }
};

// Starts the dialwatch program, writes `stream` to its standard input and closes it, and
// collects its standard output until it exits (killed after `timeout_ms`).
// With close_stdout_early the test closes the program's output right away.
ProgramResult run_dialwatch(const testaudio::Bytes& stream, int timeout_ms = 20000,
                            bool close_stdout_early = false);

// Expected record lines, spelled out literally.
std::string log_line(const std::string& text);
std::string status_line(const std::string& text);
std::string dtmf_row(char digit, int low_hz, int high_hz, const std::string& level_db);
std::string sequence_message(const std::string& digits);
std::string tone_message(const std::string& word, int freq_hz, const std::string& duration_1,
                         const std::string& duration_2);
std::string tone_row(int freq_hz, const std::string& duration_2, const std::string& level_db);
std::string status_en(int level_db, bool open, unsigned sequences, unsigned tones);
std::string status_de(int level_db, bool open, unsigned sequences, unsigned tones);

}  // namespace dwtest
