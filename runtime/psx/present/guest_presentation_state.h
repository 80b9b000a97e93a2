#pragma once

// The guest projection plan the presentation latched. Stand-in: nothing is
// latched yet.
class GuestPresentationState {};
