// What norva-info says about one receiver, and the two ways it prints the list.
#pragma once

#include "receiver.h"

#include <string>
#include <vector>

namespace norva::tools {

struct ReceiverReport {
  norva::receivers::Entry entry;
  norva::receivers::BoardStrings board;  // empty strings when the receiver could not be opened
  std::vector<double> sample_rates;
};

// Opens the receiver and reads its board strings and rates; false (with the reason) when it
// cannot be opened, the report then holding what listing found.
bool collect_report(const norva::receivers::Entry& entry, ReceiverReport& report,
                    std::string& failure);

std::string reports_text(const std::vector<ReceiverReport>& reports);
std::string reports_json(const std::vector<ReceiverReport>& reports);

}  // namespace norva::tools
