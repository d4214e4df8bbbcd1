#pragma once
// The simulator's general ledger of a 2,000-property, 20,000-unit portfolio
// (2,000,000 lines over six years, "today" 2026-12-15): the reply body of one
// request for both kinds of lines from 1 January 2021 to `posted_on_to`.
#include <string>

#include "simulator.hpp"

namespace corvane::bench {

inline std::string ledger_payload(const std::string& posted_on_to) {
  return R"({"property_visibility":"active","property_corporate_entity_combination":"properties_and_corporate_entities",)"
         R"("properties":{"properties_ids":[],"property_groups_ids":[],"portfolios_ids":[],"owners_ids":[]},)"
         R"("posted_on_from":"2021-01-01","posted_on_to":")" +
         posted_on_to + "\"}";
}

inline std::string simulated_ledger_reply(const std::string& posted_on_to) {
  sim::SimOptions options;
  options.properties = 2'000;
  options.units = 20'000;
  options.ledger_rows = 2'000'000;
  options.today = "2026-12-15";
  sim::Simulator simulator(options);
  return simulator.report_json("general_ledger.json", ledger_payload(posted_on_to));
}

}  // namespace corvane::bench
