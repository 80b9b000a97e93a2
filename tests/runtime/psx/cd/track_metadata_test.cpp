/*
 * Checks how `parseTrackMetadata` turns CHD track metadata text into `DiscTrackInfo` entries. The
 * `TrackLayout` passed by reference carries state from each track to the next, so one layout is
 * fed every track of a case in order. The first test traces disc start, image frame, pregap and
 * postgap through several tracks. The second lists texts the parser must refuse, each against a
 * fresh layout.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/cd/track_metadata.h"

namespace {

using psx::cd::DiscTrackInfo;
using psx::cd::parseTrackMetadata;
using psx::cd::TrackLayout;

// Builds the long (CHT2) form with SUBTYPE and PGSUB fixed at NONE. A PGTYPE starting with "V"
// marks the pregap as held in the image, as the cases below show.
std::string cht2(int track, std::string_view type, int frames, int pregap, std::string_view pgtype, int postgap = 0) {
  return fmt::format("TRACK:{} TYPE:{} SUBTYPE:NONE FRAMES:{} PREGAP:{} PGTYPE:{} PGSUB:NONE POSTGAP:{}", track, type,
                     frames, pregap, pgtype, postgap);
}

TEST(TrackMetadata, PlacesTracksOnTheDiscAndInTheImage) {
  struct Case {
    const char* name;
    // The second member is the CHT2 flag passed to the parser; false selects the four-token old
    // form.
    std::vector<std::pair<std::string, bool>> texts;  // text, CHT2 form
    std::vector<DiscTrackInfo> tracks;
  };
  // Worked numbers for the fourth case. Track 1 has 1001 frames and its 150-frame pregap is not
  // held, so track 2's index 1 is at 1001 + 150 = 1151. Track 2 holds its pregap, so 300 - 150 =
  // 150 frames remain. Its image frame 1004 is 1001 rounded up to a multiple of four. In the fifth
  // case, track 1's postgap of 10 moves track 2 to 1161. Track 3 follows at 1161 + 150 = 1311 on
  // the disc and at 1004 + 150 = 1154, rounded up to 1156, in the image.
  const Case cases[] = {
      {"track 1's two seconds not held",
       {{cht2(1, "MODE2_RAW", 1001, 0, "MODE1"), true}},
       {{.number = 1, .start = 0, .frames = 1001, .pregap = 150}}},
      {"track 1's two seconds held: index 1 is still LBA 0",
       {{cht2(1, "MODE2_RAW", 1001, 150, "VMODE2_RAW"), true}},
       {{.number = 1, .start = 0, .frames = 851, .pregapInFile = 150}}},
      {"the old form",
       {{"TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:20", false}},
       {{.number = 1, .start = 0, .frames = 20, .pregap = 150}}},
      {"an audio track after a held pregap, behind the padding of track 1",
       {{cht2(1, "MODE2_RAW", 1001, 0, "MODE1"), true}, {cht2(2, "AUDIO", 300, 150, "VAUDIO"), true}},
       {{.number = 1, .start = 0, .frames = 1001, .pregap = 150},
        {.number = 2, .start = 1151, .frames = 150, .pregapInFile = 150, .imageFrame = 1004, .audio = true}}},
      {"the same audio track with its pregap not held, and a postgap",
       {{cht2(1, "MODE2_RAW", 1001, 0, "MODE1", 10), true}, {cht2(2, "AUDIO", 150, 150, "MODE1"), true},
        {"\n\tTRACK:3  TYPE:AUDIO SUBTYPE:NONE FRAMES:5 PREGAP:0 PGTYPE:AUDIO PGSUB:NONE POSTGAP:0\r\n", true}},
       {{.number = 1, .start = 0, .frames = 1001, .pregap = 150, .postgap = 10},
        {.number = 2, .start = 1161, .frames = 150, .pregap = 150, .imageFrame = 1004, .audio = true},
        {.number = 3, .start = 1311, .frames = 5, .imageFrame = 1156, .audio = true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh layout per case, because each track's start and image frame depend on the tracks
    // parsed before it in the same layout.
    TrackLayout layout;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      const auto track = parseTrackMetadata(c.texts[i].first, c.texts[i].second, layout);
      // ASSERT ends the whole test on a refusal, since later expected tracks would be compared
      // against a layout that missed a track.
      ASSERT_TRUE(track) << c.texts[i].first;
      EXPECT_EQ(*track, c.tracks[i]);
    }
  }
}

// In order, the refused texts are: no PGSUB; a MODE1_RAW track; an RW subchannel; track numbers 0
// and 100; zero frames; a negative pregap; a negative postgap; a held pregap of 11 in a 10-frame
// track; a frame count that is not a number; an empty type; keys out of order; an extra key;
// frames plus postgap past the int range; and empty text.
TEST(TrackMetadata, RefusesWhatTheDriveCannotHold) {
  const char* texts[] = {
      "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:10 PREGAP:0 PGTYPE:MODE1 POSTGAP:0",
      "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:10 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
      "TRACK:1 TYPE:MODE2_RAW SUBTYPE:RW FRAMES:10 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
      "TRACK:0 TYPE:AUDIO SUBTYPE:NONE FRAMES:10 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
      "TRACK:100 TYPE:AUDIO SUBTYPE:NONE FRAMES:10 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
      "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
      "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:10 PREGAP:-1 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
      "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:10 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:-1",
      "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:10 PREGAP:11 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0",
      "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:ten PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
      "TRACK:1 TYPE: SUBTYPE:NONE FRAMES:10 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
      "TYPE:AUDIO TRACK:1 SUBTYPE:NONE FRAMES:10 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
      "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:10 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0 EXTRA:1",
      "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:2147483647 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:10",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TrackLayout layout;
    // Each text gets its own layout so a refusal cannot come from state left by another text.
    EXPECT_FALSE(parseTrackMetadata(text, true, layout));
  }
  TrackLayout layout;
  const char* longForm = "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:10 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
  // A well-formed long text is still refused when the caller says it is the old form.
  EXPECT_FALSE(parseTrackMetadata(longForm, false, layout))
      << "the old form has four tokens";
}

}  // namespace
