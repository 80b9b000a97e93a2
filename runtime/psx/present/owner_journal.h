#pragma once

namespace psx::present {

// The ownership findings of a run by screen. Stand-in: none is kept.
class OwnerJournal {};

}  // namespace psx::present
