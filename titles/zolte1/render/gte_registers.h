/*
 * Names the GTE data and control register numbers and the full command words that the first
 * title's model drawers pass to the emulated GTE, so they can read, write and execute by name.
 * Register numbers match Gte::readData/readControl indexing, and command words go to Gte::execute
 * unchanged.
 */
#pragma once

// GTE register numbers the first title's model drawers use, as
// Gte::readData/readControl number them.
namespace zolte1::gte_register {

// Data registers.
inline constexpr unsigned kVxy0 = 0;
inline constexpr unsigned kVz0 = 1;
inline constexpr unsigned kVxy1 = 2;
inline constexpr unsigned kVz1 = 3;
inline constexpr unsigned kVxy2 = 4;
inline constexpr unsigned kVz2 = 5;
inline constexpr unsigned kRgbc = 6;
inline constexpr unsigned kIr0 = 8;
inline constexpr unsigned kIr1 = 9;
inline constexpr unsigned kIr2 = 10;
inline constexpr unsigned kIr3 = 11;
inline constexpr unsigned kSxy0 = 12;
inline constexpr unsigned kSxy1 = 13;
inline constexpr unsigned kSxy2 = 14;
inline constexpr unsigned kSz1 = 17;
inline constexpr unsigned kSz2 = 18;
inline constexpr unsigned kSz3 = 19;
inline constexpr unsigned kRgb2 = 22;
inline constexpr unsigned kMac0 = 24;
inline constexpr unsigned kMac1 = 25;
inline constexpr unsigned kMac2 = 26;
inline constexpr unsigned kMac3 = 27;

// Control registers.
inline constexpr unsigned kRotation0 = 0;
// The rotation matrix takes control words 0 to 4, addressed as kRotation0 plus an offset, so the
// translation vector starts at 5.
inline constexpr unsigned kTrx = 5;
inline constexpr unsigned kTry = 6;
inline constexpr unsigned kTrz = 7;
// Like the rotation matrix, the light matrix spans five words from 8; aimReflection loads all five
// as kLight0 + i.
inline constexpr unsigned kLight0 = 8;
inline constexpr unsigned kRbk = 13;
inline constexpr unsigned kGbk = 14;
inline constexpr unsigned kBbk = 15;
// The light colour matrix spans five words from 16, written one by one as kLightColour0 + i in
// flatColours.
inline constexpr unsigned kLightColour0 = 16;
// drawReflection stores each vertex's reflection UV word in these three registers and reads them
// back, so they do not carry a colour there.
inline constexpr unsigned kRfc = 21;
inline constexpr unsigned kGfc = 22;
inline constexpr unsigned kBfc = 23;
inline constexpr unsigned kDqa = 27;
inline constexpr unsigned kDqb = 28;
inline constexpr unsigned kZsf3 = 29;
inline constexpr unsigned kZsf4 = 30;

// Command words.
inline constexpr unsigned kRtps = 0x4A180001;
inline constexpr unsigned kRtpt = 0x4A280030;
inline constexpr unsigned kNclip = 0x4B400006;
// Two MVMVA forms: list_build multiplies IR by the rotation matrix, and directionUv multiplies it
// by the light matrix that aimReflection loaded.
inline constexpr unsigned kMvmvaRotation = 0x4A49E012;
inline constexpr unsigned kGpf = 0x4B90003D;
inline constexpr unsigned kOp = 0x4B70000C;
inline constexpr unsigned kSqr = 0x4AA00428;
inline constexpr unsigned kCc = 0x4B38041C;
inline constexpr unsigned kMvmvaLight = 0x4A43E012;

}  // namespace zolte1::gte_register
