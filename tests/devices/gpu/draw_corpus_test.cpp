#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorin/digest.h"
#include "tests/devices/gpu/draw_fixture.h"

// Golden pictures: seeded streams of polygon, line, poly-line and sprite
// commands over every row, blend, depth, mask, flip, window and interlace
// setting,
// each pinned by the SHA-256 of the VRAM it leaves and the draw time it
// charges. A change to any member's pixels or charges shows here.

namespace {

class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>((std::uint64_t{next()} * bound) >> 32); }
  std::int32_t between(std::int32_t low, std::int32_t high) {
    return low + static_cast<std::int32_t>(below(static_cast<std::uint32_t>(high - low + 1)));
  }

 private:
  std::uint32_t state_;
};

class GpuDrawCorpus : public GpuDrawTest {
 protected:
  // VRAM as little-endian bytes, then its digest.
  std::string vramDigest() {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kGpuVramWidth * kGpuVramHeight * 2);
    for (int i = 0; i < kGpuVramWidth * kGpuVramHeight; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(gpu().GPURAM[i]));
      bytes.push_back(static_cast<std::uint8_t>(gpu().GPURAM[i] >> 8));
    }
    return quorin::content::sha256_hex(quorin::content::sha256(bytes));
  }
  void noise(Lcg& rng) {
    for (int i = 0; i < kGpuVramWidth * kGpuVramHeight; ++i) gpu().GPURAM[i] = static_cast<std::uint16_t>(rng.next() >> 16);
  }
  // Draw modes, windows, masks and the drawing area at random; interlace
  // and drawing to the displayed field now and then.
  void environment(Lcg& rng) {
    gp0(0xE1000000 | (rng.next() & 0x37FF));
    gp0(0xE2000000 | (rng.below(4) == 0 ? rng.next() & 0xFFFFF : 0));
    gp0(0xE6000000 | rng.below(4));
    const std::uint32_t x0 = rng.below(300), y0 = rng.below(200);
    area(x0, y0, x0 + 200 + rng.below(524), y0 + 100 + rng.below(rng.below(3) == 0 ? 724 : 212));
    offset(rng.between(-100, 100), rng.between(-100, 100));
    gp1(0x08000000 | (rng.below(3) == 0 ? 0x24 : 0));
    gp1(0x05000000 | (rng.below(512) << 10));
  }
  std::uint32_t position(Lcg& rng) { return vertex(rng.between(-200, 1100), rng.between(-200, 700)); }
  std::uint32_t nearby(Lcg& rng) { return vertex(rng.between(0, 400), rng.between(0, 300)); }

  void lines(Lcg& rng) {
    for (int round = 0; round < 6; ++round) {
      environment(rng);
      for (std::uint32_t c = 0x40; c <= 0x5F; ++c) {
        if (c & 0x08) continue;
        const bool gouraud = c & 0x10;
        std::vector<std::uint32_t> words = {(c << 24) | (rng.next() & 0xFFFFFF), round == 0 ? position(rng) : nearby(rng)};
        if (gouraud) words.push_back(rng.next());
        words.push_back(nearby(rng));
        for (std::uint32_t w : words) gp0(w);
      }
    }
  }
  void polyLines(Lcg& rng) {
    for (int round = 0; round < 12; ++round) {
      environment(rng);
      const std::uint32_t c = 0x48 | (rng.below(2) << 4) | (rng.below(2) << 1) | rng.below(2);
      gp0((c << 24) | (rng.next() & 0xFFFFFF));
      gp0(nearby(rng));
      if (c & 0x10) gp0(rng.next() & 0xFFFFFF);
      gp0(nearby(rng));
      const int vertices = static_cast<int>(rng.below(8));
      for (int i = 0; i < vertices; ++i) {
        if (c & 0x10) gp0(rng.next() & 0x0FFFFFFF);
        gp0(rng.below(6) == 0 ? position(rng) : nearby(rng));
      }
      gp0(0x55555555);
    }
  }
  // Every row of one polygon family (first command byte `family`), colours,
  // texture words, CLUTs and pages at random over the noise; now and then a
  // vertex far out, so that triangles over the limits are dropped.
  void polygons(Lcg& rng, std::uint32_t family) {
    for (int round = 0; round < 8; ++round) {
      environment(rng);
      for (std::uint32_t c = family; c < family + 8; ++c) {
        const int corners = (c & 0x08) ? 4 : 3;
        for (int i = 0; i < corners; ++i) {
          if (i == 0) {
            gp0((c << 24) | (rng.next() & 0xFFFFFF));
          } else if (c & 0x10) {
            gp0(rng.next());
          }
          gp0(rng.below(6) == 0 ? position(rng) : nearby(rng));
          if (c & 0x04) gp0(rng.next());
        }
      }
    }
  }
  void sprites(Lcg& rng, bool texturedOnly) {
    // Palettes and textures come from the noise already in VRAM.
    for (int round = 0; round < 8; ++round) {
      environment(rng);
      for (std::uint32_t c = 0x60; c <= 0x7F; ++c) {
        if (texturedOnly != static_cast<bool>(c & 0x04)) continue;
        std::vector<std::uint32_t> words = {(c << 24) | (rng.below(4) == 0 ? 0x808080 : rng.next() & 0xFFFFFF),
                                            rng.below(5) == 0 ? position(rng) : nearby(rng)};
        if (c & 0x04) words.push_back(rng.next());
        if ((c & 0x18) == 0) words.push_back(rng.below(64) | (rng.below(48) << 16));
        for (std::uint32_t w : words) gp0(w);
      }
    }
  }
};

TEST_F(GpuDrawCorpus, LeavesTheGoldenPicturesAndCharges) {
  struct Scene {
    const char* name;
    std::function<void(Lcg&)> draw;
    const char* digest;
    std::int32_t charge;
  };
  const Scene scenes[] = {
      {"flat triangles", [this](Lcg& rng) { polygons(rng, 0x20); }, "15b86a9adac35fa7cac3e28aee2c32bb8c127c29b748c23450baa83a2e90f1f9", 388753},
      {"flat quads", [this](Lcg& rng) { polygons(rng, 0x28); }, "e65cea1fc20f8e894463e21469746cdf57ce237ce1e8afa52a5bc2030e3525d0", 959671},
      {"Gouraud triangles", [this](Lcg& rng) { polygons(rng, 0x30); }, "e61255954223c463dc23f9619b01bcc547e03f439d8425b57d02589e58f65c07", 749158},
      {"Gouraud quads", [this](Lcg& rng) { polygons(rng, 0x38); }, "ffc65def5c0a4e757551cb3dcb7d9d335ef9d9417ebe7910483dc16ccec27b7a", 1411698},
      {"lines", [this](Lcg& rng) { lines(rng); }, "8f8d6793451bc7a5d22b907d7b65fb52be07aa69e5d60dd76a600341dd3e3410", 41110},
      {"poly-lines", [this](Lcg& rng) { polyLines(rng); }, "418f0d73838bd2d26d7ee3cf6114ce9b43a52c71a79dc9dcee894ce2fdd1da1a", 26200},
      {"untextured sprites", [this](Lcg& rng) { sprites(rng, false); }, "b49a958d42d842162143549561db7c2c1f16e7a0cb28cac03e0e94302814eedc", 19400},
      {"textured sprites", [this](Lcg& rng) { sprites(rng, true); }, "8f5e84c14ef65c1097c56d45e22d39028386790083603802cf54140b1ce59118", 35927},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    GPU_Power();
    Lcg rng(0x5EED0000u ^ static_cast<std::uint32_t>(std::string(scene.name).size()));
    noise(rng);
    gpu().DrawTimeAvail = kBudget * 100;
    scene.draw(rng);
    EXPECT_EQ(gpu().InCmd, 0);
    EXPECT_EQ(vramDigest(), scene.digest);
    EXPECT_EQ(kBudget * 100 - gpu().DrawTimeAvail, scene.charge);
  }
}

}  // namespace
