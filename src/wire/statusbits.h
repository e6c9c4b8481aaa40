#pragma once

// The bits of the status registers the controller answers "Axis<n>:SB1?", ":SB2?" and ":SB3?"
// with; the panel reads them and the virtual controller sets them.
namespace StatusBits {

inline constexpr int kSb1Moving = 0x40;
inline constexpr int kSb1OriginDetected = 0x10;
inline constexpr int kSb1SoftLimit = 0x04;
inline constexpr int kSb1Limit = 0x02; // a hardware limit, or no stage
// Either kind of limit: only then does SB2 say which.
inline constexpr int kSb1AnyLimit = kSb1Limit | kSb1SoftLimit;

inline constexpr int kSb2CwLimit = 0x01;
inline constexpr int kSb2CcwLimit = 0x02;
// Both limit sensors at once: no stage is attached.
inline constexpr int kSb2NoStage = kSb2CwLimit | kSb2CcwLimit;
inline constexpr int kSb2CwSoftLimit = 0x04;
inline constexpr int kSb2CcwSoftLimit = 0x08;

inline constexpr int kSb3Selectable = 0x01;

} // namespace StatusBits
