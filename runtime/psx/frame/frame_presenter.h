#pragma once

namespace psx::present {
class FrameRecord;
}

namespace psx::frame {

// Seals each presented field's frame record and presents it. Stand-in:
// nothing is sealed yet, so there is no current record.
class FramePresenter {
 public:
  const psx::present::FrameRecord* currentRecord() const { return nullptr; }
};

}  // namespace psx::frame
