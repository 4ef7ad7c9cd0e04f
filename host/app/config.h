#pragma once

// Built-in configuration, fixed when the executable is built.
namespace vesklar::host::config {

inline constexpr const char* kProductName = "Vesklar";
inline constexpr const char* kApplicationId = "cat.vesklar.desktop";
inline constexpr const char* kVersion = VESKLAR_VERSION;

// The built-in interface is served on this scheme; the page's origin is vesklar://app.
inline constexpr const char* kAssetScheme = "vesklar";
inline constexpr const char* kAssetHost = "app";
inline constexpr const char* kFrontEndEntry = "index.html";

inline constexpr int kInitialWidth = 1280;
inline constexpr int kInitialHeight = 860;
inline constexpr int kMinimumWidth = 900;
inline constexpr int kMinimumHeight = 600;
// The window keeps the system's own decorated title bar on every platform: nothing is laid over the
// page, so the interface draws no drag strip of its own (`plugin:window|title_bar_overlaid`).
inline constexpr bool kTitleBarOverlaid = false;

// Updates: the maker's update server and the key every package must be signed with.
inline constexpr const char* kUpdateServer = "https://updates.vesklar.cat";
inline constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTJCMjc5NDlGQkE4MDVBMgpSV1NpQmFqN1NYbXlVc3BNaW5XbDlNVktMTm5W"
    "V3JpMjhQQ0lRQy9WSFJkTUc1eStZc2p1L3hPNwo=";

}  // namespace vesklar::host::config
