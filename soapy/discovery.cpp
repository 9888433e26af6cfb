// Registration with SoapySDR under driver=norva: discovery of both kinds of receiver and
// opening one by the usual filters (kind=, serial=), chosen by the receiver layer's one
// selection rule: with a serial the first receiver carrying it, with a kind alone the first
// of that kind, with neither the first classic receiver, else the first kestrel one.
#include <SoapySDR/Logger.hpp>
#include <SoapySDR/Registry.hpp>
#include <SoapySDR/Version.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "library_text.h"
#include "norva_device.h"
#include "receivers/receiver.h"

namespace norva::soapy {
namespace {

namespace layer = norva::receivers;

// The layer's request for the filters in `args`; nullopt for a kind no receiver has.
std::optional<layer::Request> request_of(const SoapySDR::Kwargs& args) {
  layer::Request request;
  if (const auto kind = args.find("kind"); kind != args.end()) {
    request.kind = layer::kind_from_name(kind->second);
    if (!request.kind) return std::nullopt;
  }
  if (const auto serial = args.find("serial"); serial != args.end()) {
    request.serial = serial->second;
  }
  return request;
}

// The libraries' diagnostics go to SoapySDR's log, never into the host's standard output
// (which may carry its samples): the layer links the libraries' embedded builds, which hand
// every message to it. Those of every stream stop go at debug level.
void route_library_messages() {
  layer::set_message_sink([](std::string_view library, int stream, std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) return;
    const SoapySDRLogLevel level = stream == 2                  ? SOAPY_SDR_WARNING
                                   : is_cancel_diagnostic(text) ? SOAPY_SDR_DEBUG
                                                                : SOAPY_SDR_INFO;
    SoapySDR::logf(level, "%.*s: %.*s", static_cast<int>(library.size()), library.data(),
                   static_cast<int>(text.size()), text.data());
  });
}

std::string label_of(layer::Kind kind, const std::string& serial) {
  return std::string("Norva ") + layer::kind_name(kind) + " " + serial;
}

SoapySDR::KwargsList find_norva(const SoapySDR::Kwargs& args) {
  SoapySDR::KwargsList results;
  const std::optional<layer::Request> request = request_of(args);
  if (!request) return results;
  route_library_messages();  // listing opens receivers to read their serials
  for (const layer::Entry& entry : layer::matching_entries(layer::list_receivers(), *request)) {
    results.push_back({{"driver", "norva"},
                       {"kind", layer::kind_name(entry.kind)},
                       {"serial", entry.serial},
                       {"label", label_of(entry.kind, entry.serial)}});
  }
  return results;
}

SoapySDR::Device* make_norva(const SoapySDR::Kwargs& args) {
  const std::optional<layer::Request> request = request_of(args);
  std::string failure = "there is no receiver kind '" +
                        (args.count("kind") ? args.at("kind") : "") + "'; use classic or kestrel";
  std::optional<layer::Selection> selection;
  if (request) selection = layer::select_receiver(*request, failure);
  if (!selection) {
    throw std::runtime_error("no norva receiver matches " + SoapySDR::KwargsToString(args) + ": " +
                             failure);
  }
  route_library_messages();
  SoapySDR::logf(SOAPY_SDR_INFO, "Opening norva %s", layer::describe(*selection).c_str());
  // The layer names the cause as the tools do: busy, access denied (with the udev rule), or
  // the library's code.
  std::unique_ptr<layer::Receiver> rx = layer::open_receiver(*selection, failure);
  if (!rx) throw std::runtime_error("norva: " + failure);
  const std::optional<layer::UsbPlace> place =
      layer::find_usb_place(selection->kind, selection->index);
  return new NorvaDevice(std::move(rx), place);
}

}  // namespace
}  // namespace norva::soapy

// SoapySDR finds the module's drivers through objects like this one, built when the module
// is loaded.
static const SoapySDR::Registry register_norva("norva", &norva::soapy::find_norva,
                                               &norva::soapy::make_norva, SOAPY_SDR_ABI_VERSION);
