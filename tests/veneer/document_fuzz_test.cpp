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
  const std::vector<std::string> seeds = {veneer_test::readDocument("setup.rml"),
                                          veneer_test::readDocument("menu.rml"),
                                          veneer_test::readDocument("bug_report.rml")};
  std::mt19937 random(7);
  Engine engine;
  std::string error;
  Context* context = engine.createContext("fuzz", {800, 600}, nullptr, error);
  ASSERT_NE(context, nullptr);
  // Beside the real documents, so their links find the real sheets.
  const std::string source = veneer_test::documentPath("fuzz.rml");
  const std::string directory = veneer_test::documentPath("");
  int loaded = 0;
  for (int round = 0; round < 6000; ++round) {
    const std::string text = mutate(seeds[round % seeds.size()], random);
    ElementDocument* document = context->loadDocumentFromMemory(text, source, error);
    if (!document) {
      ASSERT_TRUE(error.starts_with(directory) && error.find(".r", directory.size()) != std::string::npos) << error;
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
