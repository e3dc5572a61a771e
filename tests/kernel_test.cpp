// The kernel table and the choice MORVANE_KERNEL makes from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "base/cpu.hpp"
#include "field/kernels.hpp"

namespace morvane {
namespace {

TEST(KernelTable, ReferenceFirstAndNamesAsTheBuildRunsThem) {
  const auto table = kernelTable();
  // Stops the test here if the table is empty, since the next lines read its first row.
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table[0].kind, KernelKind::reference);
  EXPECT_EQ(table[0].pass, &referencePass);
  // ctest runs the process tests once per name in tests/CMakeLists.txt.
  std::vector<std::string> names;
  std::stringstream list(MORVANE_KERNEL_NAMES);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  // Must hold before the loop, which indexes both lists with one k; the names have to match in
  // order too, so "reference,avx2" needs the reference in row 0 and avx2 in row 1.
  ASSERT_EQ(names.size(), table.size());
  for (std::size_t k = 0; k < table.size(); ++k) EXPECT_EQ(table[k].name, names[k]);
}

TEST(KernelTable, AvailableKernelsFollowTheCpuChecks) {
  std::vector<KernelKind> expected;
  for (const Kernel& k : kernelTable()) {
    if (k.runsHere()) expected.push_back(k.kind);
  }
  const auto available = availableKernels();
  // Vector equality compares order as well, so availableKernels() has to keep the table's order.
  EXPECT_EQ(std::vector<KernelKind>(available.begin(), available.end()), expected);
  // The best kernel is the last row that runs here, so a row's place in the table is its rank;
  // back() relies on at least one kernel running.
  EXPECT_EQ(bestKernel(), expected.back());
  // A count rather than a search, so a second avx2 row fails as well.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), KernelKind::avx2), cpuHasAvx2AndFma() ? 1 : 0);
}

struct ChoiceCase {
  const char* forced;
  const char* error;  // a part of the message; null when the choice succeeds
};

TEST(ChooseKernel, NamesAKernelOrSaysWhyNot) {
  // Names match exactly: other case, a trailing space or an empty string is refused. The AVX2
  // message lists both kernels even on a processor that cannot run avx2.
  const ChoiceCase cases[] = {
      {"reference", nullptr},
      {"avx2", cpuHasAvx2AndFma() ? nullptr : "this processor cannot run the avx2 kernel"},
      {"AVX2", "MORVANE_KERNEL=AVX2: no such kernel (reference, avx2)"},
      {"", "no such kernel"},
      {"fast", "no such kernel"},
      {"reference ", "no such kernel"},
  };
  for (const ChoiceCase& c : cases) {
    const auto choice = chooseKernel(c.forced);
    if (c.error == nullptr) {
      ASSERT_TRUE(std::holds_alternative<KernelKind>(choice)) << c.forced;
      EXPECT_EQ(kernelName(std::get<KernelKind>(choice)), c.forced);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(choice)) << c.forced;
      EXPECT_NE(std::get<std::string>(choice).find(c.error), std::string::npos)
          << std::get<std::string>(choice);
    }
  }
  // Null, unlike the empty string above, means nothing was forced and gives the best kernel.
  EXPECT_EQ(std::get<KernelKind>(chooseKernel(nullptr)), bestKernel());
}

}  // namespace
}  // namespace morvane
