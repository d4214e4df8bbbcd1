/*
 * Builds a whole rental portfolio from a seed and a date, then answers questions about it.
 * Properties come first, then their units, then each unit's chain of tenancies; every stage needs
 * the one before. Each value is cut from a hash of the seed, a tag for its kind and an index, so
 * the same input gives the same portfolio. Units of a property and tenancies of a unit lie side by
 * side in shared vectors, found by first index and count. IDs are computed from positions, so
 * reordering a vector would break the lookups.
 */
#include "sim_portfolio.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <unordered_set>

namespace corvane::sim::detail {
namespace {

// build_properties has this list's size (20), that of kPlaces (15) and their product (300) written
// out as numbers; a change in length must be carried over there.
constexpr std::array<std::string_view, 20> kTrees = {
    "Oak", "Maple", "Cedar", "Willow", "Aspen", "Birch", "Pine", "Elm", "Juniper", "Magnolia",
    "Sycamore", "Hawthorn", "Laurel", "Cypress", "Alder", "Spruce", "Redwood", "Chestnut", "Hickory",
    "Poplar"};
constexpr std::array<std::string_view, 15> kPlaces = {
    "Court", "Terrace", "Commons", "Flats", "Gardens", "Place", "Square", "Landing",
    "Villas", "Heights", "Lofts", "Row", "Crossing", "Manor", "Point"};
constexpr std::array<std::string_view, 15> kStreets = {
    "Main", "Oak", "Pine", "Maple", "Cedar", "Elm", "Washington", "Lake",
    "Hill", "Park", "Sunset", "River", "Church", "Highland", "Meadow"};
constexpr std::array<std::string_view, 8> kStreetKinds = {"St", "Ave", "Blvd", "Dr", "Ln", "Rd", "Way", "Ct"};
struct City {
  std::string_view name, state, zip;
};
constexpr std::array<City, 8> kCities = {{{"Springfield", "IL", "62701"},
                                          {"Madison", "WI", "53703"},
                                          {"Boise", "ID", "83702"},
                                          {"Columbus", "OH", "43215"},
                                          {"Austin", "TX", "78701"},
                                          {"Raleigh", "NC", "27601"},
                                          {"Tucson", "AZ", "85701"},
                                          {"Denver", "CO", "80202"}}};
// A property's group_id is its position in this list, so reordering it changes which name an ID
// stands for.
constexpr std::array<std::string_view, 5> kGroups = {"North Portfolio", "South Portfolio", "East Portfolio",
                                                     "West Portfolio", "Downtown Portfolio"};
constexpr std::array<std::string_view, 24> kFirst = {
    "James", "Maria", "Robert", "Linda", "Michael", "Sofia", "David", "Aisha",
    "Daniel", "Emily", "Carlos", "Grace", "Kevin", "Priya", "Brian", "Hannah",
    "Luis", "Olivia", "Samuel", "Chloe", "Tyrone", "Mei", "Ethan", "Fatima"};
constexpr std::array<std::string_view, 24> kLast = {
    "Smith", "Garcia", "Johnson", "Nguyen", "Brown", "Martinez", "Davis", "Patel",
    "Miller", "Wilson", "Anderson", "Thomas", "Taylor", "Moore", "Jackson", "Lee",
    "Harris", "Clark", "Lewis", "Walker", "Young", "Allen", "King", "Wright"};

// Owners: people, couples, family trusts and small companies, named from
// stems kept apart from the tenants' names and the properties' tree words.
constexpr std::array<std::string_view, 32> kOwnerFirst = {
    "Dana", "Luis", "Margaret", "Harold", "Renee", "Victor", "Elena", "Marcus",
    "Janet", "Omar", "Colleen", "Raymond", "Ingrid", "Terrence", "Lucia", "Gordon",
    "Yvonne", "Desmond", "Beatriz", "Warren", "Naomi", "Felix", "Rosalind", "Arturo",
    "Kathleen", "Howard", "Simone", "Wendell", "Teresa", "Douglas", "Anita", "Malcolm"};
constexpr std::array<std::string_view, 48> kOwnerLast = {
    "Alvarez", "Moreno", "Whitaker", "Okafor", "Lindqvist", "Brennan", "Castillo", "Delgado",
    "Fitzgerald", "Gallagher", "Hartman", "Ibarra", "Jensen", "Kowalski", "Lachance", "Mendoza",
    "Nakamura", "O'Connell", "Petrov", "Quintero", "Rasmussen", "Salazar", "Thornton", "Underwood",
    "Vasquez", "Wexler", "Yamamoto", "Zimmerman", "Abernathy", "Baptiste", "Chen", "Desai",
    "Esposito", "Ferreira", "Goldberg", "Haddad", "Iverson", "Kaur", "Lombardi", "Mercer",
    "Novak", "Osei", "Pruitt", "Reyes", "Sandoval", "Tran", "Vance", "Whitfield"};
constexpr std::array<std::string_view, 28> kOwnerPlaces = {
    "Northgate", "Bluestone", "Granite Peak", "Silverline", "Riverbend", "Westbrook", "Ironwood",
    "Fairview", "Lakeshore", "Stonebridge", "Copper Creek", "Highpoint", "Prairie Wind", "Redhawk",
    "Clearwater", "Foxglove", "Kingsley", "Marigold", "Quarry Hill", "Sagebrush", "Ashford",
    "Bellwether", "Three Rivers", "Eastfield", "Milestone", "Keystone", "Bramblewood", "Windmere"};
constexpr std::array<std::string_view, 10> kCompanySuffixes = {
    "Properties LLC", "Holdings LLC", "Capital LLC", "Investments LLC", "Realty LLC",
    "Property Group", "Ventures LLC", "Rentals LLC", "Partners LP", "Real Estate Inc."};
constexpr std::array<std::string_view, 4> kFamilySuffixes = {"Family Trust", "Family Partners LP",
                                                            "Properties LLC", "Family Holdings LLC"};
constexpr std::array<std::string_view, 2> kPersonTrusts = {"Revocable Trust", "Living Trust"};

// "Dana K. Alvarez": the initial is the letter `initial` counts to (mod 26).
std::string with_initial(std::string_view first, std::uint64_t initial, std::string_view last) {
  // The count wraps after Z: 0 gives A, 25 gives Z and 26 gives A again.
  return std::string(first) + " " + std::string(1, static_cast<char>('A' + initial % 26)) + ". " + std::string(last);
}

std::string owner_name_candidate(std::uint64_t h) {
  // Each caller passes the hash shifted by a different amount, so the picks rest on different
  // bits.
  const auto at = [](const auto& list, std::uint64_t x) { return std::string(list[x % list.size()]); };
  const std::string first = at(kOwnerFirst, h >> 8);
  const std::string last = at(kOwnerLast, h >> 16);
  // Out of 20 slots, 4 go to a person, 1 to a middle initial, 3 to couples, 3 to family entities,
  // 1 to a personal trust, 1 to partners and the remaining 7 to companies.
  switch (h % 20) {
    case 0: case 1: case 2: case 3:  // a person
      return first + " " + last;
    case 4:  // a person with a middle initial
      return with_initial(first, h >> 24, last);
    case 5: case 6: case 7: {  // a couple
      // The step from the first name is 1 to 31 in a list of 32, so it never comes back round to
      // the same name.
      std::string second = at(kOwnerFirst, (h >> 8) + 1 + (h >> 28) % (kOwnerFirst.size() - 1));
      return first + " & " + second + " " + last;
    }
    case 8: case 9: case 10:  // a family's trust or company
      return last + " " + at(kFamilySuffixes, h >> 32);
    case 11:  // a person's trust
      return first + " " + last + " " + at(kPersonTrusts, h >> 32);
    case 12: {  // two partners
      // Likewise a step of 1 to 47 in a list of 48, so the partners have different surnames.
      const std::string other = at(kOwnerLast, (h >> 16) + 1 + (h >> 36) % (kOwnerLast.size() - 1));
      return last + " & " + other + " Properties";
    }
    default:  // a company named after a place
      return at(kOwnerPlaces, h >> 40) + " " + at(kCompanySuffixes, h >> 48);
  }
}

// `count` owner names, none twice, drawn from the seed. Drawing again on a
// repeat settles within a few tries for any pool the simulator serves; past
// the tries, people with middle initials are taken in order.
std::vector<std::string> owner_names(std::uint64_t seed, int count) {
  std::vector<std::string> names;
  std::unordered_set<std::string> used;
  names.reserve(static_cast<std::size_t>(count));
  std::size_t next_initialled = 0;
  // 32 first names by 26 initials by 48 last names make 39936 combinations.
  constexpr std::size_t kInitialled = kOwnerFirst.size() * 26 * kOwnerLast.size();
  for (int k = 0; k < count; ++k) {
    std::string name;
    for (std::uint64_t attempt = 0; attempt < 64; ++attempt) {
      // The attempt stays below 64 and so fits in the low 8 bits; each pair of owner and attempt
      // gets a hash input of its own.
      name = owner_name_candidate(hash3(seed, 0x0A, static_cast<std::uint64_t>(k) << 8 | attempt));
      if (!used.count(name)) break;
    }
    while (used.count(name) && next_initialled < kInitialled) {
      // The counter runs on across owners, so no combination is tried twice. First names change
      // fastest, then initials, then last names: 32 gives first name 0 with B and last name 0, and
      // 832 gives first name 0 with A and last name 1.
      const std::size_t n = next_initialled++;
      name = with_initial(kOwnerFirst[n % kOwnerFirst.size()], n / kOwnerFirst.size(),
                          kOwnerLast[n / kOwnerFirst.size() / 26]);
    }
    // The set takes its copy before the move, which leaves the name unspecified.
    used.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

const char* tenant_status_text(TenantStatus s) {
  switch (s) {
    case TenantStatus::Current: return "Current";
    case TenantStatus::Past: return "Past";
    case TenantStatus::Future: return "Future";
    case TenantStatus::Evict: return "Evict";
    case TenantStatus::Notice: return "Notice";
  }
  return "Current";
}

// Finds the end of the term running on a day, counting whole terms from the move-in. With a
// move-in on 1 January 2020 and two terms of 12 months, a day in March 2021 gives 31 December
// 2021. Past the agreed terms, as in a month-to-month stay, the last term's end is returned.
Day Tenancy::term_end_on(Day day) const {
  for (int k = 1; k <= terms; ++k) {
    const Day end = add_months(move_in, term_months * k) - 1;
    if (end >= day) return end;
  }
  return last_term_end;
}

Portfolio::Portfolio(const SimOptions& options, Day today_in) : seed(options.seed), today(today_in) {
  const Ymd t = civil_from_days(today);
  const int years = std::max(1, options.years_of_history);
  // The history covers whole calendar years, the current one included: with 3 years and a date in
  // 2025 it starts on 1 January 2023. It must be set before the builders run, as they count back
  // from it.
  history_start = days_from_civil(t.y - years + 1, 1, 1);
  build_properties(options);
  build_units(options);
  build_tenancies();
}

void Portfolio::build_properties(const SimOptions& options) {
  const int count = std::max(1, options.properties);
  // About one owner for every three properties, so owners recur; 30 properties share 11. The
  // minimum of 2 gives a co-owned property a chance of two different ones.
  const int owner_pool = std::max(2, count / 3 + 1);
  std::vector<std::string> names = owner_names(seed, owner_pool);
  owners.reserve(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    // IDs go 20001, 20008, 20015. Properties refer to owners by position in this vector, not by
    // ID.
    owners.push_back(Owner{20001 + static_cast<int>(k) * 7, std::move(names[k])});
  }

  // The seed only shifts where the walk through the 300 name pairs begins.
  const std::size_t offset = static_cast<std::size_t>(seed * 37 % 300);
  properties.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::uint64_t h = hash3(seed, 0x0B, static_cast<std::uint64_t>(i));
    Property p;
    // IDs are odd: 101, 103, 105. property_index relies on this formula.
    p.id = 101 + 2 * i;
    const std::size_t combo = (static_cast<std::size_t>(i) + offset) % 300;
    const std::size_t a = combo % 20;
    // For one tree, combo / 20 runs through 0 to 14 and so meets each place once, which makes all
    // 300 pairs distinct. The a * 4 term varies the place between neighbours: combo 21 is tree 1
    // and place (1 + 4) % 15 = 5, "Maple Place".
    const std::size_t n = (combo / 20 + a * 4) % 15;
    p.name = std::string(kTrees[a]) + " " + std::string(kPlaces[n]);
    // From the 301st property on the pairs repeat, so a number tells them apart, starting with 2.
    if (i >= 300) p.name += " " + std::to_string(i / 300 + 1);
    // The running number makes the code unique even where the letters agree: "Maple Place" as the
    // first property gives MAPPL1.
    p.code = std::string(kTrees[a].substr(0, 3)) + std::string(kPlaces[n].substr(0, 2)) + std::to_string(i + 1);
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (auto& c : p.code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The shifts here and below pick different parts of one hash. Changing one alters the
    // portfolio that a given seed yields.
    p.street = std::to_string(pick(h, 100, 9899)) + " " + std::string(kStreets[(h >> 20) % kStreets.size()]) +
               " " + std::string(kStreetKinds[(h >> 28) % kStreetKinds.size()]);
    const City& city = kCities[(h >> 36) % kCities.size()];
    p.city = city.name;
    p.state = city.state;
    p.zip = city.zip;
    p.full_address = p.street + " " + p.city + ", " + p.state + " " + p.zip;
    p.full_label = p.name + " - " + p.full_address;
    p.group_id = static_cast<int>((h >> 44) % kGroups.size());
    p.group = kGroups[static_cast<std::size_t>(p.group_id)];
    p.year_built = static_cast<int>(pick(h >> 12, 1955, 2019));
    p.mgmt_fee_tenths = static_cast<int>(pick(h >> 24, 60, 100));
    // Management begins before the history does, so every property is already managed on its first
    // day.
    p.mgmt_start = history_start - static_cast<Day>(pick(h >> 32, 30, 2000));
    // Owners: mostly one, some two. The first properties show every shape
    // (one owner, two owners, none: the fourth has no owner on file yet);
    // the rest are drawn among one and two.
    const std::uint64_t ho = hash3(seed, 0x0C, static_cast<std::uint64_t>(i));
    int kind = static_cast<int>(ho % 10);
    if (i == 0 || i == 2) kind = 0;
    if (i == 1) kind = 1;
    if (i == 3) {
      p.owners.clear();
    } else if (kind == 1 || kind == 5) {
      // Both owners come from one hash, the second by another route. With a pool of 11 and a hash
      // of 15, they are 15 % 11 = 4 and (15 / 7 + 1) % 11 = 3. If both fall on the same owner, one
      // is dropped.
      p.owners = {static_cast<int>(ho % static_cast<std::uint64_t>(owner_pool)),
                  static_cast<int>((ho / 7 + 1) % static_cast<std::uint64_t>(owner_pool))};
      if (p.owners[0] == p.owners[1]) p.owners.pop_back();
    } else {
      // In a portfolio of up to three properties, a single owner is always the first one, so the
      // small case has an owner with several properties.
      p.owners = {static_cast<int>(count <= 3 ? 0 : ho % static_cast<std::uint64_t>(owner_pool))};
    }
    // The first three properties take forms 0, 1 and 2, so even a small portfolio shows each.
    p.owner_form = i < 3 ? i : static_cast<int>((ho >> 20) % 3);
    properties.push_back(std::move(p));
  }
}

void Portfolio::build_units(const SimOptions& options) {
  const int nprops = static_cast<int>(properties.size());
  std::vector<int> sizes(static_cast<std::size_t>(nprops));
  if (options.units <= 0) {
    for (int i = 0; i < nprops; ++i) {
      sizes[static_cast<std::size_t>(i)] =
          static_cast<int>(pick(hash3(seed, 0x0D, static_cast<std::uint64_t>(i)), 4, 12));
    }
  } else {
    // Every property gets at least one unit, so a total below the number of properties is raised
    // to it.
    const int total = std::max(options.units, nprops);
    std::vector<std::uint64_t> weights(static_cast<std::size_t>(nprops));
    std::uint64_t sum = 0;
    for (int i = 0; i < nprops; ++i) {
      const std::uint64_t h = hash3(seed, 0x0D, static_cast<std::uint64_t>(i));
      // A mix of single homes, small buildings and large complexes.
      const std::uint64_t w = h % 10 < 3 ? 1 : (h % 10 < 7 ? 4 + (h >> 8) % 8 : 12 + (h >> 8) % 40);
      weights[static_cast<std::size_t>(i)] = w;
      sum += w;
    }
    int assigned = 0;
    const int spare = total - nprops;
    std::uint64_t acc = 0;
    for (int i = 0; i < nprops; ++i) {
      acc += weights[static_cast<std::size_t>(i)];
      // Rounding the running total rather than each share makes the sizes add up exactly. With 10
      // spare units and weights 1, 4 and 5, the running totals are 1, 5 and 10, so the sizes are
      // 2, 5 and 6, or 13 in all.
      const int upto = static_cast<int>(static_cast<std::uint64_t>(spare) * acc / sum);
      sizes[static_cast<std::size_t>(i)] = 1 + (upto - assigned);
      assigned = upto;
    }
  }

  int next_unit = 0;
  for (int i = 0; i < nprops; ++i) {
    Property& p = properties[static_cast<std::size_t>(i)];
    // Units are appended property by property, so this index and the count describe an unbroken
    // range.
    p.first_unit = next_unit;
    p.unit_count = sizes[static_cast<std::size_t>(i)];
    p.type = p.unit_count == 1 ? "Single-Family" : (p.unit_count <= 4 ? "Multi-Family" : "Apartment");
    for (int k = 0; k < p.unit_count; ++k) {
      const std::uint64_t h = hash3(seed, 0x0E, static_cast<std::uint64_t>(next_unit));
      Unit u;
      u.id = 10001 + next_unit;
      u.property = i;
      if (p.unit_count == 1) {
        u.label = p.street;
      } else {
        // Ten units to a floor and nine floors to a block: k = 0 is 101, 9 is 110, 10 is 201 and
        // 89 is 910. Then the numbers start over behind a letter, so 90 is B-101.
        const int floor = (k % 90) / 10 + 1;
        std::string number = std::to_string(floor * 100 + k % 10 + 1);
        u.label = k >= 90 ? std::string(1, static_cast<char>('A' + (k / 90) % 26)) + "-" + number : number;
      }
      u.beds = static_cast<int>(h % 4);
      // Baths are stored doubled to keep halves whole: 4 is two baths, 3 is one and a half, 2 is
      // one.
      u.baths_x2 = u.beds >= 2 ? 4 : (h >> 8) % 3 == 0 ? 3 : 2;
      u.sqft = 450 + u.beds * 280 + static_cast<int>((h >> 16) % 200);
      // Dividing and multiplying by 500 rounds down to a whole 5 dollars. Two beds, 1100 square
      // feet and a draw of 4321 give 70000 + 52000 + 38500 + 4321 = 164821, hence 164500 cents.
      u.base_rent_cents = (70000 + u.beds * 26000 + u.sqft * 35 + static_cast<std::int64_t>((h >> 24) % 9000)) / 500 * 500;
      if ((h >> 40) % 5 == 0) u.tags = (h >> 44) % 2 == 0 ? "renovated" : "pet-friendly";
      units.push_back(std::move(u));
      ++next_unit;
    }
  }
}

void Portfolio::build_tenancies() {
  tenancies.reserve(units.size() * 5);
  for (std::size_t ui = 0; ui < units.size(); ++ui) {
    Unit& u = units[ui];
    u.first_tenancy = static_cast<int>(tenancies.size());
    std::uint64_t counter = 0;
    // Each unit has its own numbered series of draws. An extra draw in the loop shifts all later
    // ones of that unit, but leaves other units as they were.
    const auto next = [&] { return hash3(seed, 0x0F00 + ui, ++counter); };
    // The chain starts before the history, so units can already be occupied on its first day.
    Day t = history_start - static_cast<Day>(pick(next(), 30, 700));
    while (true) {
      const std::uint64_t r = next();
      Day gap = static_cast<Day>(r % 100 < 65 ? pick(r >> 8, 0, 20) : pick(r >> 8, 21, 120));
      // Vacancies last longer in weak years and in winter.
      const Ymd left = civil_from_days(t);
      // The factor depends on the seed and the year alone, so all units feel a weak year together.
      // A gap of 20 days at 150 percent becomes 30, and 45 if the last tenant left in winter.
      gap = gap * static_cast<Day>(pick(hash3(seed, 0x11, static_cast<std::uint64_t>(left.y)), 60, 190)) / 100;
      if (left.m >= 11 || left.m <= 2) gap = gap * 3 / 2;
      Tenancy ten;
      ten.unit = static_cast<int>(ui);
      ten.move_in = t + gap;
      // Tenancies may start up to 75 days ahead, which supplies the future tenants. The loop ends
      // because each tenancy begins after the one before it.
      if (ten.move_in > today + 75) break;
      const std::uint64_t r2 = next();
      const int kind = static_cast<int>(r2 % 100);
      // Out of 100, 70 leases run 12 months, 15 run 6, 10 run 24 and 5 run 18.
      ten.term_months = kind < 70 ? 12 : kind < 85 ? 6 : kind < 95 ? 24 : 18;
      ten.terms = static_cast<int>(pick(r2 >> 8, 1, ten.term_months >= 24 ? 2 : 4));
      // A term ends the day before the next would begin, hence the minus 1.
      ten.last_term_end = add_months(ten.move_in, ten.term_months * ten.terms) - 1;
      ten.month_to_month = (r2 >> 16) % 10 == 0;
      ten.move_out = ten.last_term_end + (ten.month_to_month ? static_cast<Day>(pick(r2 >> 20, 30, 240)) : 0);
      if ((r2 >> 28) % 12 == 0) {  // broke the lease early
        // The new date replaces any month-to-month extension added above, so that flag is cleared
        // too.
        ten.move_out = ten.move_in + static_cast<Day>(pick(r2 >> 32, 60, std::max(61, ten.term_months * 30)));
        ten.month_to_month = false;
        // Taken together, these steps leave last_term_end at the end of the agreed terms and cap
        // the move-out there.
        ten.last_term_end = std::max(ten.last_term_end, ten.move_out);
        ten.last_term_end = std::min(ten.last_term_end, add_months(ten.move_in, ten.term_months * ten.terms) - 1);
        if (ten.move_out > ten.last_term_end) ten.move_out = ten.last_term_end;
      }
      const std::uint64_t r3 = next();
      // The rent is fixed at move-in, near the market of that day. 164500 at 103 percent is
      // 169435, rounded down to 169000. Multiplying before dividing keeps the percentage from
      // being lost in whole numbers.
      ten.rent_cents = market_rent_cents(u, ten.move_in) * static_cast<std::int64_t>(pick(r3, 97, 105)) / 100 / 500 * 500;
      ten.evict = (r3 >> 12) % 60 == 0;
      ten.tenant_id = 100001 + static_cast<int>(tenancies.size());
      tenancies.push_back(ten);
      // The next search starts the day after the move-out, so a unit's tenancies never overlap and
      // stay sorted by move-in, as the binary searches below require.
      t = ten.move_out + 1;
    }
    u.tenancy_count = static_cast<int>(tenancies.size()) - u.first_tenancy;
  }
}

const Tenancy* Portfolio::latest_tenancy(int unit, Day day) const {
  const Unit& u = units[static_cast<std::size_t>(unit)];
  const Tenancy* begin = tenancies.data() + u.first_tenancy;
  const Tenancy* end = begin + u.tenancy_count;
  // Finds the first tenancy that starts after the day; the one before it is the latest to have
  // begun, even if it has since ended. If there is none before it, nobody has moved in yet.
  const Tenancy* it = std::upper_bound(begin, end, day, [](Day d, const Tenancy& t) { return d < t.move_in; });
  if (it == begin) return nullptr;
  return it - 1;
}

const Tenancy* Portfolio::tenancy_on(int unit, Day day) const {
  const Tenancy* t = latest_tenancy(unit, day);
  // The move-out day itself still counts as occupied.
  if (t == nullptr || t->move_out < day) return nullptr;
  return t;
}

const Tenancy* Portfolio::next_tenancy(int unit, Day day) const {
  const Unit& u = units[static_cast<std::size_t>(unit)];
  const Tenancy* begin = tenancies.data() + u.first_tenancy;
  const Tenancy* end = begin + u.tenancy_count;
  const Tenancy* it = std::upper_bound(begin, end, day, [](Day d, const Tenancy& t) { return d < t.move_in; });
  // A tenancy starting on the day itself is not the next one; latest_tenancy returns that one.
  return it == end ? nullptr : it;
}

bool Portfolio::move_out_known(const Tenancy& t, Day day) const {
  // A move-out counts as known from 60 days ahead, and from then on status_on reports Notice.
  return t.move_out < day || t.move_out - day <= 60;
}

TenantStatus Portfolio::status_on(const Tenancy& t, Day day) const {
  // The order decides: dates come first, so an evicted tenant who has left is Past, and Evict
  // hides a notice while the tenant lives there.
  if (t.move_in > day) return TenantStatus::Future;
  if (t.move_out < day) return TenantStatus::Past;
  if (t.evict) return TenantStatus::Evict;
  if (move_out_known(t, day)) return TenantStatus::Notice;
  return TenantStatus::Current;
}

std::string Portfolio::tenant_name(int tenant_id) const {
  // Names are worked out from the ID on each call and not stored, so different tenants can share
  // one.
  const std::uint64_t h = hash3(seed, 0x10, static_cast<std::uint64_t>(tenant_id));
  return std::string(kFirst[h % kFirst.size()]) + " " + std::string(kLast[(h >> 8) % kLast.size()]);
}

std::string Portfolio::tenant_email(int tenant_id) const {
  std::string name = tenant_name(tenant_id);
  for (auto& c : name) c = c == ' ' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The last three digits of the ID help tell apart tenants of the same name: 100042 adds 42.
  return name + std::to_string(tenant_id % 1000) + "@example.com";
}

std::int64_t Portfolio::market_rent_cents(const Unit& unit, Day day) const {
  // About 3% a year of rent growth from the start of the history.
  const std::int64_t days = static_cast<std::int64_t>(day) - history_start;
  // Growth is linear on the base rent, not compounded: 150000 cents becomes 154500 after 365 days.
  // Days before the history give a lower rent, which the earliest tenancies use.
  return unit.base_rent_cents + unit.base_rent_cents * 3 * days / (100 * 365);
}

int Portfolio::property_index(int property_id) const {
  // Reverses the ID formula of build_properties: 105 gives index 2, while 104 is even and so
  // belongs to no property.
  if (property_id < 101 || (property_id - 101) % 2 != 0) return -1;
  const int index = (property_id - 101) / 2;
  return index < static_cast<int>(properties.size()) ? index : -1;
}

int Portfolio::unit_index(int unit_id) const {
  // Unit IDs are consecutive from 10001, so only the range needs checking.
  const int index = unit_id - 10001;
  return index >= 0 && index < static_cast<int>(units.size()) ? index : -1;
}

}  // namespace corvane::sim::detail
