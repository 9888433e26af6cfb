// Registration with SoapySDR under driver=norva: discovery of both kinds of receiver and
// opening one by the usual filters (kind=, serial=).
#include <SoapySDR/Logger.hpp>
#include <SoapySDR/Registry.hpp>
#include <SoapySDR/Version.hpp>
#include <stdexcept>

#include "norva_device.h"
#include "receiver.h"

namespace norva::soapy {
namespace {

std::vector<ReceiverEntry> all_receivers() {
  std::vector<ReceiverEntry> all = list_classic();
  for (ReceiverEntry& e : list_kestrel()) all.push_back(std::move(e));
  return all;
}

// True when the entry passes the filters present in `args`.
bool matches(const ReceiverEntry& entry, const SoapySDR::Kwargs& args) {
  const auto kind = args.find("kind");
  if (kind != args.end() && kind->second != entry.kind) return false;
  const auto serial = args.find("serial");
  if (serial != args.end() && serial->second != entry.serial) return false;
  return true;
}

std::string label_of(const ReceiverEntry& entry) {
  return "Norva " + entry.kind + " " + entry.serial;
}

SoapySDR::KwargsList find_norva(const SoapySDR::Kwargs& args) {
  SoapySDR::KwargsList results;
  for (const ReceiverEntry& entry : all_receivers()) {
    if (!matches(entry, args)) continue;
    results.push_back({{"driver", "norva"},
                       {"kind", entry.kind},
                       {"serial", entry.serial},
                       {"label", label_of(entry)}});
  }
  return results;
}

SoapySDR::Device* make_norva(const SoapySDR::Kwargs& args) {
  for (const ReceiverEntry& entry : all_receivers()) {
    if (!matches(entry, args)) continue;
    SoapySDR::logf(SOAPY_SDR_INFO, "Opening %s", label_of(entry).c_str());
    std::unique_ptr<Receiver> rx =
        entry.kind == "classic" ? open_classic(entry.index) : open_kestrel(entry.index);
    return new NorvaDevice(std::move(rx));
  }
  throw std::runtime_error("no norva receiver matches " + SoapySDR::KwargsToString(args));
}

}  // namespace
}  // namespace norva::soapy

// SoapySDR finds the module's drivers through objects like this one, built when the module
// is loaded.
static const SoapySDR::Registry register_norva("norva", &norva::soapy::find_norva,
                                               &norva::soapy::make_norva, SOAPY_SDR_ABI_VERSION);
