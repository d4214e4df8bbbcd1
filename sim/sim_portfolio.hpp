#pragma once
// The synthetic portfolio behind every simulated report: properties with
// owners and groups, units, and each unit's tenancies over the years of
// history, all derived from the seed.
#include <cstdint>
#include <string>
#include <vector>

#include "sim_util.hpp"
#include "simulator.hpp"

namespace corvane::sim::detail {

struct Owner {
  int id = 0;
  std::string name;
};

struct Property {
  int id = 0;
  std::string name;
  std::string code;
  std::string street;
  std::string city;
  std::string state;
  std::string zip;
  std::string type;
  std::string group;
  int group_id = 0;
  int first_unit = 0;
  int unit_count = 0;
  std::vector<int> owners;  // indexes into Portfolio::owners
  int owner_form = 0;       // how the directory writes owner IDs (see reports)
  int year_built = 1990;
  int mgmt_fee_tenths = 80; // management fee in tenths of a percent
  Day mgmt_start = 0;

  std::string full_address;  // "street city, ST zip"
  std::string full_label;    // AppFolio-style "Name - street city, ST zip"

  const std::string& address() const { return full_address; }
  const std::string& label() const { return full_label; }
};

enum class TenantStatus { Current = 0, Past = 1, Future = 2, Evict = 3, Notice = 4 };
const char* tenant_status_text(TenantStatus s);

struct Tenancy {
  int tenant_id = 0;
  int unit = 0;  // index into Portfolio::units
  Day move_in = 0;
  Day move_out = 0;        // last day in the unit
  Day last_term_end = 0;   // end of the last signed lease term
  int term_months = 12;
  int terms = 1;
  std::int64_t rent_cents = 0;
  bool evict = false;
  bool month_to_month = false;  // stays past the last term

  // End of the lease term that covers `day` (the last term's end when the
  // tenant is month-to-month by then).
  Day term_end_on(Day day) const;
};

struct Unit {
  int id = 0;
  int property = 0;  // index into Portfolio::properties
  std::string label;
  int beds = 1;
  int baths_x2 = 2;
  int sqft = 700;
  std::int64_t base_rent_cents = 0;
  int first_tenancy = 0;
  int tenancy_count = 0;
  std::string tags;
};

class Portfolio {
 public:
  Portfolio(const SimOptions& options, Day today);

  std::uint64_t seed = 1;
  Day today = 0;
  Day history_start = 0;  // 1 January of the first year of history
  std::vector<Owner> owners;
  std::vector<Property> properties;
  std::vector<Unit> units;
  std::vector<Tenancy> tenancies;
  int corporate_entity_id = 1;
  std::string corporate_entity_name = "Harbor Point Management";

  // The tenancy occupying the unit on the day, or null when vacant.
  const Tenancy* tenancy_on(int unit, Day day) const;
  // The latest tenancy that moved in on or before the day (null: none).
  const Tenancy* latest_tenancy(int unit, Day day) const;
  // The next tenancy moving in after the day (null: none).
  const Tenancy* next_tenancy(int unit, Day day) const;
  TenantStatus status_on(const Tenancy& t, Day day) const;
  // Whether the move-out date is known on the day (notice given).
  bool move_out_known(const Tenancy& t, Day day) const;
  std::string tenant_name(int tenant_id) const;
  std::string tenant_email(int tenant_id) const;
  std::int64_t market_rent_cents(const Unit& unit, Day day) const;
  int property_index(int property_id) const;  // -1 when unknown
  int unit_index(int unit_id) const;          // -1 when unknown

 private:
  void build_properties(const SimOptions& options);
  void build_units(const SimOptions& options);
  void build_tenancies();
};

}  // namespace corvane::sim::detail
