/*
 * Checks every combination of carried and installed versions against the expected decision through
 * classifyInstall, naming the failing case.
 */
#include "core/classification.h"

#include <gtest/gtest.h>

namespace pellomar {
namespace {

TEST(ClassifyInstallTest, EveryCaseOfCarriedAndInstalled) {
  using D = InstallDecision;
  // Empty optionals of each struct's version type, so the table entries read as an absent embedded
  // or installed version.
  const std::optional<std::int32_t> none;
  const std::optional<long> missing;
  struct Case {
    const char* name;
    CarriedVersions carried;
    InstalledVersions installed;
    D expected;
  };
  // Each carried pair is updater then application; each installed triple is updater, JRE,
  // application. The first matching check decides: {6, 3} against {5, true, missing} gives
  // kNewerGu before the missing application is examined.
  const Case cases[] = {
      {"first run of an offline wrapper", {5, 3}, {missing, false, missing}, D::kNothingInstalled},
      {"updater installed, no JRE", {5, 3}, {5, false, 3}, D::kNothingInstalled},
      {"JRE installed, no updater", {5, 3}, {missing, true, 3}, D::kNothingInstalled},
      {"launcher with nothing installed", {none, none}, {missing, false, missing}, D::kNothingInstalled},
      {"newer updater", {6, 3}, {5, true, 3}, D::kNewerGu},
      {"newer updater wins over the application check", {6, 3}, {5, true, missing}, D::kNewerGu},
      {"same updater, no application", {5, 3}, {5, true, missing}, D::kNoApp},
      {"same updater, newer application", {5, 4}, {5, true, 3}, D::kNewerApp},
      {"same updater, same application", {5, 3}, {5, true, 3}, D::kRunInstalled},
      {"older updater, same application", {4, 3}, {5, true, 3}, D::kRunInstalled},
      {"older application", {5, 2}, {5, true, 3}, D::kRunInstalled},
      {"online wrapper, same updater", {5, none}, {5, true, missing}, D::kRunInstalled},
      {"online wrapper, newer updater", {6, none}, {5, true, missing}, D::kNewerGu},
      {"launcher, everything installed", {none, none}, {5, true, missing}, D::kRunInstalled},
      {"launcher of an offline wrapper never looks at the application", {none, 9}, {5, true, missing},
       D::kRunInstalled},
      {"versions compare as numbers", {10, 3}, {9, true, 3}, D::kNewerGu},
      {"a negative embedded version is never newer", {-1, 3}, {0, true, 3}, D::kRunInstalled},
  };
  for (const Case& c : cases) {
    // Labels any failure below with the case's name, since the loop alone would not say which row
    // failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyInstall(c.carried, c.installed), c.expected);
  }
}

}  // namespace
}  // namespace pellomar
