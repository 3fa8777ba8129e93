// reference_table.h -- reads tests/fixtures/density_reference.csv, the
// reference values that tests/fixtures/make_density_reference.R computes
// with R's own routines.
//
// Columns: function, n, s1, s2, s3, a1, a2, a3, value.  s1..s3 are scalar
// arguments; a1..a3 are vectors or row-by-row matrices, numbers separated by
// spaces.  Numbers carry 17 significant digits and parse to the same double.
#ifndef SPATSA_TESTS_DENSITIES_REFERENCE_TABLE_H
#define SPATSA_TESTS_DENSITIES_REFERENCE_TABLE_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace spatsa_test {

struct ReferenceRow {
  std::string function;
  int n = 0;
  std::vector<double> s;               // scalar arguments, in order
  std::vector<std::vector<double>> a;  // array arguments, in order
  double value = 0.0;
  int line = 0;                        // line of the table, for messages
};

inline std::vector<double> parse_numbers(const std::string& field) {
  std::vector<double> numbers;
  std::istringstream in(field);
  std::string token;
  while (in >> token) numbers.push_back(std::strtod(token.c_str(), nullptr));
  return numbers;
}

inline std::string reference_table_path() {
  return std::string(SPATSA_TEST_DIR) + "/fixtures/density_reference.csv";
}

// Every row of the table whose function column is `function`; empty when
// the table is missing (callers assert on the count).
inline std::vector<ReferenceRow> reference_rows(const std::string& function) {
  std::vector<ReferenceRow> rows;
  std::ifstream in(reference_table_path());
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (number == 1 || line.empty()) continue;  // header
    std::vector<std::string> fields;
    std::string field;
    std::istringstream split(line);
    while (std::getline(split, field, ',')) fields.push_back(field);
    while (fields.size() < 9) fields.push_back("");
    if (fields[0] != function) continue;
    ReferenceRow row;
    row.function = fields[0];
    row.n = fields[1].empty() ? 0 : std::atoi(fields[1].c_str());
    for (int k = 2; k <= 4; ++k)
      if (!fields[k].empty()) row.s.push_back(std::strtod(fields[k].c_str(), nullptr));
    for (int k = 5; k <= 7; ++k)
      if (!fields[k].empty()) row.a.push_back(parse_numbers(fields[k]));
    row.value = std::strtod(fields[8].c_str(), nullptr);
    row.line = number;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_DENSITIES_REFERENCE_TABLE_H
