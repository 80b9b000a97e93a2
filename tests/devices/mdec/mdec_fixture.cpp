/*
 * Test fixture helpers that drive the MDEC through its command, data and DMA paths. The
 * constructor creates, binds and powers a fresh state, and the destructor frees it. command writes
 * a word, runs for kBudget, then streams its parameter words, and loadTables uses it to upload the
 * quantisation and IDCT tables. DmaDecode enables DMA both ways and issues the command with its
 * word count, then feeds input while draining output whenever input is blocked. finish reads until
 * status bit 31 is set and returns the words in placed order.
 */
#include "tests/devices/mdec/mdec_fixture.h"

namespace mdec_test {

using test_support::mdec::packCodes;
using test_support::mdec::Tables;

MdecTest::MdecTest() : state_(MDEC_NewState()) {
  MDEC_BindState(state_);
  MDEC_Power();
}

MdecTest::~MdecTest() { MDEC_FreeState(state_); }

void command(std::uint32_t word, const std::vector<std::uint32_t>& words) {
  data(word);
  MDEC_Run(kBudget);
  for (const std::uint32_t value : words) data(value);
}

void loadTables(const Tables& tables) {
  command(0x40000001, test_support::mdec::quantUpload(tables));
  command(0x60000000, test_support::mdec::idctUpload());
}

void DmaDecode::start(std::uint32_t command, std::size_t words) {
  control(kDmaInAndOut);
  data(command | static_cast<std::uint32_t>(words));
  MDEC_Run(kBudget);
  // Placement reaches at most 42 words either way.
  out_.assign(words * 24 + 64, 0xDEADBEEF);
}

void DmaDecode::readWord() {
  std::int32_t offset = 0;
  const std::uint32_t word = MDEC_DMARead(&offset);
  // MDEC_DMARead returns a signed offset that moves each word from its read position, so
  // out-of-range places are reported instead of written.
  const auto at = static_cast<std::int64_t>(read_++) + offset;
  if (at < 0 || at >= static_cast<std::int64_t>(out_.size())) {
    ADD_FAILURE() << "word " << read_ - 1 << " placed at " << at;
    return;
  }
  out_[at] = word;
}

void DmaDecode::readBlock() {
  for (int i = 0; i < 32 && MDEC_DMACanRead(); ++i) readWord();
}

void DmaDecode::feed(const std::uint32_t* words, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    while (!MDEC_DMACanWrite() && MDEC_DMACanRead()) readBlock();
    EXPECT_TRUE(MDEC_DMACanWrite()) << "status " << std::hex << status();
    MDEC_DMAWrite(words[i]);
  }
}

std::vector<std::uint32_t> DmaDecode::finish() {
  while (MDEC_DMACanRead()) readBlock();
  while ((status() & 0x80000000u) == 0) readWord();
  std::vector<std::uint32_t> out = out_;
  out.resize(read_);
  return out;
}

std::vector<std::uint32_t> MdecTest::decode(std::uint32_t command, const std::vector<std::uint16_t>& codes) {
  const std::vector<std::uint32_t> words = packCodes(codes);
  DmaDecode decode;
  decode.start(command, words.size());
  decode.feed(words.data(), words.size());
  return decode.finish();
}

}  // namespace mdec_test
