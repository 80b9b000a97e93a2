// Mutated copies of the real documents and of generated inner markup: each is
// either loaded or refused with a message naming its source and line, and
// nothing crashes. Run under the sanitizer build for the full value.
#include <gtest/gtest.h>

#include <random>

#include "tests/veneer/harness.h"

namespace {

using namespace veneer;

std::string mutate(std::string text, std::mt19937& random) {
  static const std::string kAlphabet = "<>/=\"'&;#!- \nabcdiv:x0123456789";
  static const std::string kPieces[] = {"<div>", "</div>", "<p/>", "&amp;", "&#183;", "&bogus;", "<!--", "-->",
                                        "<select-button action=\"x\">", "</pane>", "<style>", "\xc3\xa9", "\xff"};
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = random() % text.size();
    switch (random() % 5) {
      case 0: text[at] = kAlphabet[random() % kAlphabet.size()]; break;
      case 1: text.erase(at, 1 + random() % 24); break;
      case 2: text.insert(at, kPieces[random() % std::size(kPieces)]); break;
      case 3: text.insert(at, text.substr(random() % text.size(), random() % 96)); break;
      case 4: text.resize(at); break;
    }
  }
  return text;
}

TEST(DocumentFuzz, LoadsOrRefusesMutatedDocuments) {
  // Each mutated copy is read from beside its original, so its links find
  // the real sheets.
  struct Seed {
    std::string text;
    std::string source;
    std::string directory;
  };
  std::vector<Seed> seeds;
  for (const char* name : {"setup.rml", "menu.rml", "bug_report.rml"}) {
    const std::string path = veneer_test::documentPath(name);
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    seeds.push_back({veneer_test::readDocument(name), directory + "fuzz.rml", directory});
  }
  std::mt19937 random(7);
  Engine engine;
  std::string error;
  Context* context = engine.createContext("fuzz", {800, 600}, nullptr, error);
  ASSERT_NE(context, nullptr);
  int loaded = 0;
  for (int round = 0; round < 6000; ++round) {
    const Seed& seed = seeds[round % seeds.size()];
    const std::string text = mutate(seed.text, random);
    ElementDocument* document = context->loadDocumentFromMemory(text, seed.source, error);
    if (!document) {
      ASSERT_TRUE(error.starts_with(seed.directory) && error.find(".r", seed.directory.size()) != std::string::npos)
          << error;
      continue;
    }
    ++loaded;
    document->show(ModalFlag::None, FocusFlag::Auto);
    document->updateStyle();
    // What it writes, it reads back.
    const std::string inner = document->innerRml();
    ASSERT_TRUE(document->setInnerRml(inner, error)) << error << "\n" << inner;
    ASSERT_EQ(document->innerRml(), inner);
    document->close();
    if (round % 64 == 0) context->update();
  }
  EXPECT_GT(loaded, 100);
}

}  // namespace
