#pragma once
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "recompiler/codegen/jit.h"

// What a state holds between building and emission; shared by the builder
// and the x86-64 lowering only.
namespace codegen {

struct Node {
  Code code = Code::Label;
  Reg a, b, c, d;
  std::int64_t imm = 0;
  std::int32_t value = 0;  // what a memory add adds; imm is its offset
  std::uint8_t shift = 0;  // of an indexed immediate store's index
  // Branches: a label node, or an absolute address. Calls: the function.
  Node* target = nullptr;
  const void* abs = nullptr;
  bool patched = false;
  // A forward label once linked stands for the label placed by `link`.
  Node* alias = nullptr;
  bool detached = false;
  bool cold = false;  // placed after every node that is not
  const char* text = nullptr;  // name, or the file of a note
  int line = 0;
  std::uint32_t index = 0;   // position in the sequence
  std::uint32_t label_id = 0;  // for labels: index among labels
  // Host bytes of this node: [offset, end) of the code.
  std::uint32_t offset = 0;
  std::uint32_t end = 0;
};

// Nodes in the order they were added. Branches and labels name a node by
// its address, so nodes never move; they are kept in chunks of many, so
// that adding one seldom allocates.
class NodeList {
 public:
  NodeList() = default;
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;
  ~NodeList() { clear(); }

  Node& emplace_back() {
    if (size_ == chunks_.size() * kChunk) chunks_.push_back(static_cast<Node*>(::operator new(sizeof(Node) * kChunk)));
    Node* n = new (chunks_[size_ / kChunk] + size_ % kChunk) Node();
    ++size_;
    return *n;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    for (std::size_t i = 0; i < size_; ++i) chunks_[i / kChunk][i % kChunk].~Node();
    for (Node* chunk : chunks_) ::operator delete(chunk);
    chunks_.clear();
    size_ = 0;
  }

  template <typename T>
  class Iterator {
   public:
    Iterator(Node* const* chunks, std::size_t i) : chunks_(chunks), i_(i) {}
    T& operator*() const { return chunks_[i_ / kChunk][i_ % kChunk]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    Node* const* chunks_;
    std::size_t i_;
  };
  Iterator<Node> begin() { return {chunks_.data(), 0}; }
  Iterator<Node> end() { return {chunks_.data(), size_}; }
  Iterator<const Node> begin() const { return {chunks_.data(), 0}; }
  Iterator<const Node> end() const { return {chunks_.data(), size_}; }

 private:
  static constexpr std::size_t kChunk = 256;
  std::vector<Node*> chunks_;
  std::size_t size_ = 0;
};

struct JitState::Impl {
  NodeList nodes;     // the sequence, in program order
  NodeList detached;  // forward labels not linked yet
  std::uint32_t label_count = 0;
  bool in_cold = false;
  int arg_count = 0;
  bool has_prolog = false;
  bool is_tramp = false;
  bool args_readable = false;
  std::int32_t frame_bytes = 0;
  std::int32_t alloca_bytes = 0;
  int pushed_args = 0;
  bool in_call = false;
  std::vector<std::uint8_t> bytes;  // realized code
  bool realized = false;
  void* place = nullptr;
  std::size_t place_size = 0;
};

const Node* resolve_label(const Node* label);

// Generates the code of the sequence into `out`; false when the generator
// failed (the cause is written to `error`).
bool lower_x86_64(JitState::Impl& impl, std::vector<std::uint8_t>& out, std::string& error);

// Bytes the frame of a routine occupies below the saved registers.
inline constexpr std::int32_t kSavedRegisterBytes = 40;

}  // namespace codegen
