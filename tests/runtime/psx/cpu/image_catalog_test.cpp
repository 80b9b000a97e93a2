/*
 * Checks ImageCatalog, which maps physical guest addresses to the identity of the newest active
 * image holding them. Also checks invalidationSpan, which widens a written range into whole
 * physical words. Each Catalog shares an epoch counter with its catalog. Activation, subtraction,
 * deactivation and adoption of saved residencies change the revision, and the tests read
 * identities back through resolve and describe.
 */
#include "runtime/psx/cpu/image_catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"

namespace {

using psx::cpu::ImageCatalog;
using psx::cpu::ImageDescription;
using psx::cpu::ImageIdentity;

struct Catalog {
  // The catalog advances this counter, as c.epoch shows after activations. It is declared before
  // the catalog, so it exists when the catalog is built from it.
  std::uint64_t epoch = 1;
  ImageCatalog catalog{epoch};
};

TEST(ImageCatalog, NewerImagesShadowOlderOnes) {
  Catalog c;
  const ImageIdentity boot = c.catalog.activate("boot", {0x10000, 0x20000}, 11);
  const ImageIdentity overlay = c.catalog.activate("overlay", {0x18000, 0x19000}, 22);
  // In a fresh catalog with epoch 1, the two activations get identities {1,1} and {2,2} and leave
  // the epoch at 3.
  EXPECT_EQ(boot, (ImageIdentity{1, 1}));
  EXPECT_EQ(overlay, (ImageIdentity{2, 2}));
  EXPECT_EQ(c.epoch, 3u);
  EXPECT_EQ(c.catalog.revision(), 2u);
  // Addresses are first masked to physical. 0x80018004 becomes 0x18004, inside the newer overlay
  // [0x18000,0x19000). 0xA0010000 becomes 0x10000, which only boot holds. 0x20000 is past boot's
  // exclusive end.
  EXPECT_EQ(c.catalog.resolve(0x80018004u), overlay) << "segments fold onto the physical address";
  EXPECT_EQ(c.catalog.resolve(0xA0010000u), boot);
  EXPECT_EQ(c.catalog.resolve(0x80020000u), std::nullopt);
}

TEST(ImageCatalog, ResolvesRangesOnlyWhenOneImageHoldsThemWhole) {
  Catalog c;
  const ImageIdentity boot = c.catalog.activate("boot", {0x10000, 0x20000}, 0);
  c.catalog.activate("overlay", {0x18000, 0x19000}, 0);
  struct Case {
    GuestAddressRange range;
    std::optional<ImageIdentity> owner;
  };
  // A range resolves only when one image owns every byte at the newest level. Ranges crossing the
  // overlay's end or boot's end resolve to nothing, as do an empty range and one running far past
  // physical memory.
  const Case cases[] = {
      {{0x10000, 0x10100}, boot},
      {{0x18800, 0x19800}, std::nullopt},  // the overlay decides, though the boot image holds it whole
      {{0x1F000, 0x21000}, std::nullopt},
      {{0x10000, 0x10000}, std::nullopt},
      {{0x10000, 0x20000001}, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("[{:X}, {:X})", k.range.begin, k.range.end));
    EXPECT_EQ(c.catalog.resolve(k.range), k.owner);
  }
}

TEST(ImageCatalog, SubtractsRangesUntilNothingIsLeft) {
  Catalog c;
  const ImageIdentity image = c.catalog.activate("boot", {0x10000, 0x20000}, 0);
  std::string error;
  // Cutting [0x14000,0x15000) out of the middle leaves two ranges, and the return value counts
  // them.
  EXPECT_EQ(c.catalog.subtractRange(image, {0x14000, 0x15000}, error), 2u);
  EXPECT_EQ(c.catalog.describe(image)->ranges,
            (std::vector<GuestAddressRange>{{0x10000, 0x14000}, {0x15000, 0x20000}}));
  EXPECT_EQ(c.catalog.resolve(0x14800u), std::nullopt);
  // A range covering everything left yields 0 and deactivates the image, though describe still
  // keeps its name.
  EXPECT_EQ(c.catalog.subtractRange(image, {0x5000, 0x30000}, error), 0u);
  EXPECT_EQ(c.catalog.activeCount(), 0u) << "an image with no range left is inactive";
  EXPECT_EQ(c.catalog.describe(image)->name, "boot") << "and can still be named";
  // An unknown identity yields 0 remaining ranges. A reversed range fails with nullopt and an
  // error message.
  EXPECT_EQ(c.catalog.subtractRange({9, 9}, {0x10000, 0x11000}, error), 0u);
  EXPECT_EQ(c.catalog.subtractRange(image, {0x2000, 0x1000}, error), std::nullopt);
  EXPECT_EQ(error, "image range subtraction requires a valid physical range");
}

TEST(ImageCatalog, DeactivatesOnlyActiveImages) {
  Catalog c;
  const ImageIdentity image = c.catalog.activate("boot", {0x10000, 0x20000}, 0);
  EXPECT_TRUE(c.catalog.deactivate(image));
  EXPECT_FALSE(c.catalog.deactivate(image));
  EXPECT_EQ(c.catalog.resolve(0x10000u), std::nullopt);
  // Revision 2 counts the activation and the one successful deactivation; the refused second one
  // leaves it unchanged.
  EXPECT_EQ(c.catalog.revision(), 2u);
}

TEST(ImageCatalog, AdoptingItsOwnResidenciesKeepsEveryIdentity) {
  Catalog c;
  const ImageIdentity a = c.catalog.activate("a", {0x10000, 0x20000}, 1);
  const ImageIdentity b = c.catalog.activate("b", {0x30000, 0x40000}, 2);
  const std::vector<ImageDescription> saved = c.catalog.activeResidencies();
  c.catalog.adopt(saved);
  EXPECT_EQ(c.catalog.resolve(0x10000u), a);
  EXPECT_EQ(c.catalog.resolve(0x30000u), b);
  EXPECT_EQ(c.catalog.activeCount(), 2u);
  // Adopting an identical list keeps the identities of a and b but still counts as a change.
  EXPECT_EQ(c.catalog.revision(), 3u) << "adopting still changes the revision";
}

TEST(ImageCatalog, AdoptingADifferentListReplacesFromTheFirstDifference) {
  Catalog c;
  const ImageIdentity a = c.catalog.activate("a", {0x10000, 0x20000}, 1);
  const ImageIdentity b = c.catalog.activate("b", {0x30000, 0x40000}, 2);
  c.catalog.activate("c", {0x50000, 0x60000}, 3);
  const std::uint64_t epoch = c.epoch;
  // The saved list agrees through "a" and first differs, by name, at the second entry. From there
  // on b is replaced by a new b2, and c is made again even though it is unchanged.
  const std::vector<ImageDescription> saved = {{"a", 1, {{0x10000, 0x20000}}},
                                               {"b2", 2, {{0x30000, 0x40000}}},
                                               {"c", 3, {{0x50000, 0x60000}}}};
  c.catalog.adopt(saved);
  EXPECT_EQ(c.catalog.resolve(0x10000u), a);
  const auto second = c.catalog.resolve(0x30000u);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, b);
  EXPECT_EQ(c.catalog.describe(*second)->name, "b2");
  EXPECT_EQ(*c.catalog.resolve(0x50000u), (ImageIdentity{5, 5})) << "later images are made afresh";
  EXPECT_EQ(c.catalog.activeCount(), 3u);
  // The whole adoption advances the shared epoch by exactly one.
  EXPECT_EQ(c.epoch, epoch + 1);
}

TEST(ExecutableWrite, WidensToWholePhysicalWords) {
  struct Case {
    GuestAddressRange written;
    bool everything;
    std::vector<GuestAddressRange> parts;
  };
  // Each row gives the written range, whether it covers everything, and the word-aligned physical
  // parts. 0x80010002..0x80010005 maps to 0x10002..0x10005 and widens to 0x10000..0x10008. A write
  // across the 0x20000000 wrap at 0x3FFFFFFE..0x40000003 splits into 0x1FFFFFFC..0x20000000 and
  // 0..4. Only the exact span [0, 0x20000000) yields everything, while [0, 0x1FFFFFFF) widens to
  // one full part.
  const Case cases[] = {
      {{0x80010002, 0x80010005}, false, {{0x00010000, 0x00010008}}},
      {{0x80010000, 0x80010000}, false, {}},
      {{0x1FFFFFF0, 0x20000000}, false, {{0x1FFFFFF0, 0x20000000}}},
      {{0xFFFFFFF0, 0xFFFFFFFF}, false, {{0x1FFFFFF0, 0x20000000}}},
      {{0x3FFFFFFE, 0x40000003}, false, {{0x1FFFFFFC, 0x20000000}, {0x00000000, 0x00000004}}},
      {{0x00000000, 0x20000000}, true, {}},
      {{0x00000000, 0x1FFFFFFF}, false, {{0x00000000, 0x20000000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("[{:08X}, {:08X})", c.written.begin, c.written.end));
    const psx::cpu::InvalidationSpan span = psx::cpu::invalidationSpan(c.written);
    EXPECT_EQ(span.everything, c.everything);
    EXPECT_EQ(std::vector<GuestAddressRange>(span.parts.begin(), span.parts.begin() + span.count), c.parts);
  }
}

}  // namespace
