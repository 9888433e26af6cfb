// Writes the seed inputs of a device-side harness: the harness's usual session run against a
// well-behaved receiver answering as the emulated models do (emulator/: the same strings,
// board texts and sample buffers with the kestrel's flag words and scan tags), recorded as the
// decisions that reproduce it. Linked with one harness; run by hand after the harness or the
// libraries change their request sequence:
//   build-fuzz/fuzz/classic_device_seeds fuzz/corpus/classic_device_fuzz
//   build-fuzz/fuzz/kestrel_device_seeds fuzz/corpus/kestrel_device_fuzz
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "usb_standin/usb_standin.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

Bytes string_descriptor(const std::string& text) {
  Bytes d{static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) {
    d.push_back(static_cast<uint8_t>(c));
    d.push_back(0);
  }
  return d;
}

Bytes text_reply(const std::string& text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

// A 14-bit sample word near mid-scale with the firmware's flag bits on top.
void put_word(Bytes& b, uint16_t word) {
  b.push_back(static_cast<uint8_t>(word & 0xFF));
  b.push_back(static_cast<uint8_t>(word >> 8));
}

class EmulatedReceiver : public usb_standin::AnswerModel {
 public:
  struct Texts {
    std::string product, serial, hw_revision, fw_version, fw_build;
  };
  EmulatedReceiver(Texts texts, Bytes piece) : texts_(std::move(texts)), piece_(std::move(piece)) {}

  std::optional<Bytes> control_in(uint8_t request, uint16_t value, uint16_t,
                                  uint16_t length) override {
    switch (request) {
      case 0x06:  // GET_DESCRIPTOR, strings only
        switch (value) {
          case 0x0300: return Bytes{4, 3, 0x09, 0x04};
          case 0x0301: return string_descriptor("Norva");
          case 0x0302: return string_descriptor(texts_.product);
          case 0x0303: return string_descriptor(texts_.serial);
          default: return std::nullopt;
        }
      case 0xE8:  // INFO
        if (value == 0) return text_reply(texts_.hw_revision);
        if (value == 1) return text_reply(texts_.fw_version);
        if (value == 2) return text_reply(texts_.fw_build);
        return std::nullopt;
      case 0xE6: return Bytes{0x34, 0x12};    // an RFFC507x register
      case 0xE7: return Bytes(length, 0x5A);  // Si5351C registers
      case 0xE3:                              // kestrel user storage
      case 0xEC: {                            // firmware blocks
        Bytes b(length);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i % 16) * 13 + 1);
        return b;
      }
      default: return std::nullopt;
    }
  }
  Bytes bulk_piece() override { return piece_; }

 private:
  Texts texts_;
  Bytes piece_;
};

// Sample words around mid-scale, four complex samples per 16 bytes.
Bytes samples(uint16_t first_flags, uint16_t second_flags, size_t words) {
  Bytes b;
  for (size_t i = 0; i < words; ++i) {
    const uint16_t flags = i == 0 ? first_flags : i == 1 ? second_flags : 0;
    put_word(b, static_cast<uint16_t>(flags | (8192 + (i % 2 == 0 ? 300 : -300) * ((i / 2) % 3))));
  }
  return b;
}

// A kestrel piece starting with the scan tag of list position `position`; `flags` on top of
// the tag's words sets the buffer's flag bits too.
[[maybe_unused]] Bytes tagged(uint16_t flags, uint16_t position) {
  Bytes b;
  put_word(b, static_cast<uint16_t>(flags | 0x2AAA));
  put_word(b, static_cast<uint16_t>(flags | 0x1555));
  put_word(b, position);
  put_word(b, position);
  const Bytes rest = samples(0, 0, 12);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

struct Seed {
  const char* name;
  Bytes bus;  // the input's first bytes: the devices on the bus
  EmulatedReceiver::Texts texts;
  Bytes piece;
};

bool write_seed(const std::string& dir, const Seed& seed) {
  EmulatedReceiver model(seed.texts, seed.piece);
  usb_standin::set_answer_model(&model);
  LLVMFuzzerTestOneInput(seed.bus.data(), seed.bus.size());
  usb_standin::set_answer_model(nullptr);
  Bytes input = usb_standin::decisions().recorded();
  while (!input.empty() && input.back() == 0) input.pop_back();  // zeros are implied
  const std::string path = dir + "/" + seed.name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(input.data(), 1, input.size(), f) == input.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  // Bus bytes: count - 1, then per device its kind (0 this harness's, 1 the other receiver,
  // 2 unrelated) and its string indices (0 the usual ones).
  const Bytes one{0, 0, 0};
  const Bytes three{2, 0, 0, 1, 0, 2, 0};
#ifdef NORVA_SEEDS_KESTREL
  const EmulatedReceiver::Texts fw3{"Norva kestrel receiver", "0000000000000001", "3.0", "3.1.0",
                                    "Nov 12 2026"};
  const EmulatedReceiver::Texts fw4{"Norva kestrel receiver", "0000000000000002", "4.0", "4.0.2",
                                    "Nov 12 2026"};
  const Seed seeds[] = {
      {"usual_session_straight", one, fw3, samples(0x8000, 0x8000, 8)},
      {"usual_session_scan_tags", one, fw3, tagged(0, 3)},
      {"firmware4_exchanged_halves_tagged", one, fw4, tagged(0x4000, 1)},
      {"three_devices", three, fw3, samples(0xC000, 0xC000, 16)},
  };
#else
  const EmulatedReceiver::Texts rev2{"Norva classic receiver", "0000000000000001", "2.1.0", "2.4.0",
                                     "Nov 10 2026"};
  const EmulatedReceiver::Texts rev1{"Norva classic receiver", "0000000000000002", "1.0.0", "2.4.0",
                                     "Nov 10 2026"};
  const Seed seeds[] = {
      {"usual_session", one, rev2, samples(0, 0, 8)},
      {"revision1_board", one, rev1, samples(0, 0, 8)},
      {"three_devices", three, rev2, samples(0, 0, 16)},
  };
#endif
  for (const Seed& seed : seeds) {
    if (!write_seed(argv[1], seed)) {
      std::fprintf(stderr, "cannot write %s/%s\n", argv[1], seed.name);
      return 1;
    }
  }
  return 0;
}
