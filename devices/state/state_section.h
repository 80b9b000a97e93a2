#pragma once
#include <cstdint>

// Field-list state sections: a device core describes its plain state block as
// a table of fields, and one serializer turns the table into a named section
// of a byte stream and back. All integers in the stream are little-endian;
// field bytes are copied as they lie in memory (the host is little-endian).
//
// A section is a 32-byte zero-padded name, a 32-bit payload length and one
// record per field: name length (1 byte), name, data length (4 bytes), data.

// The byte stream. Writes grow `data` with the C allocator; a stream that
// wraps bytes the caller owns is only ever read. Release a grown stream with
// VRSS_FreeBuffer.
struct StateBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t cursor = 0;           // next read or write position
  std::uint32_t length = 0;           // bytes of valid data
  std::uint32_t capacity = 0;         // bytes allocated
  std::uint32_t initialCapacity = 0;  // first allocation, 0 for 32 KiB
};

// A size of kStateFieldNested makes `data` point to a nested field table.
inline constexpr std::uint32_t kStateFieldNested = 0xFFFFFFFFu;
// The field is an array of one-byte booleans: loading stores 0 or 1.
inline constexpr std::uint32_t kStateFieldBool = 0x08000000u;
// Field names are stored with a one-byte length.
inline constexpr std::uint32_t kStateFieldNameLimit = 254;

// One table entry. An entry with size 0 or no data is skipped; the table ends
// at the first entry with size 0 and no name.
struct StateField {
  void* data;
  std::uint32_t size;
  std::uint32_t flags;
  const char* name;
};

// load 0 writes the section at the cursor and answers 1 when everything was
// written and the payload is not empty. load not 0 finds the section from the
// cursor on and reads it: fields the section does not hold keep their
// values, and a field it holds with another size refuses the section; on success the cursor returns to where it
// was, so sections can be read in any order. A malformed or truncated section
// is refused with 0 before any field is written. Answers 0 on failure and
// leaves the reason for VRSS_LastError.
int VRSS_StateAction(StateBuffer* stream, int load, const StateField* table, const char* sectionName);

// Why the last call on this thread answered 0.
const char* VRSS_LastError();
// For a section's owner whose own checks refuse a loaded section: records
// the reason for VRSS_LastError and answers 0.
int VRSS_Refuse(const char* reason);

// A whole-state action: every device section of a machine, saved (load 0) or
// loaded, answering 1 when all of them succeeded.
using VRSS_WholeStateAction = int (*)(StateBuffer* stream, int load);

// A whole-state stream: the header "VRSSSVST" padded to 32 bytes, the
// sections of `action`, and the stream's total length at header byte 20.
int VRSS_SaveSM(StateBuffer* stream, VRSS_WholeStateAction action);
// Accepts the header "VRSSSVST" or "VERUROSAVESTATES" at the cursor and runs
// `action` as a load, passing the 32-bit value at header byte 16 (1 when that
// is 0, so that a load never writes into the stream it reads).
int VRSS_LoadSM(StateBuffer* stream, VRSS_WholeStateAction action);

// Frees a stream grown by writes and empties it.
void VRSS_FreeBuffer(StateBuffer* stream);
