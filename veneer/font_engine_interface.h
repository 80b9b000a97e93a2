#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace veneer {

enum class FontStyle : std::uint8_t { Normal, Italic };
// Auto takes the weight the face file declares.
enum class FontWeight : std::uint16_t { Auto = 0, Normal = 400, Bold = 700 };

// Turns font files into faces the engine can draw text with.
class FontEngineInterface {
 public:
  virtual ~FontEngineInterface() = default;
  // A face from a file; its family and style come from the file. A fallback
  // face serves characters the chosen family lacks.
  virtual bool loadFontFace(const std::string& path, int faceIndex, bool fallbackFace, FontWeight weight,
                            std::string& error) = 0;
  // A face from bytes the caller keeps alive as long as the engine lives.
  virtual bool loadFontFace(std::span<const std::byte> data, int faceIndex, const std::string& family,
                            FontStyle style, FontWeight weight, bool fallbackFace, std::string& error) = 0;
};

}  // namespace veneer
