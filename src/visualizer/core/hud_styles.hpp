// Texts and style sheets of the viewer's head-up bar.
#pragma once

namespace tarvik::visualizer::hud {

// These declarations have no selector, so Qt applies them to the widget that carries them and to
// its children as well, unless a child's own style sheet overrides them.
inline constexpr const char* kBar =
    "background-color: #252a31; color: #abb2bf; font-family: 'Consolas'; font-size: 11px; "
    "border-top: 1px solid #333;";

// The pressed rule has to follow the hover rule: a button under the mouse matches both while held
// down, and Qt lets the later of two equally specific rules win. Pressed sets only the background,
// so the white hover text remains.
inline constexpr const char* kViewButton =
    "QPushButton { color: #7aa5d6; font-weight: bold; border: 1px solid #3a3f47; "
    "border-radius: 2px; padding: 2px; font-size: 9px; }\n"
    "QPushButton:hover { background: #3a3f47; color: #fff; }\n"
    "QPushButton:pressed { background: #2f81f7; }";

inline constexpr const char* kResetButton =
    "QPushButton { color: #61afef; font-weight: bold; border: 1px solid #444; "
    "border-radius: 2px; padding: 2px; }\n"
    "QPushButton:hover { background: #313640; }";

// The captions contain non-ASCII symbols, so this header must stay encoded as UTF-8.
inline constexpr const char* kPlay = "▶ Play";
inline constexpr const char* kPlayStyle =
    "background-color: #50fa7b; color: #1e2227; font-weight: bold; border-radius: 4px;";
inline constexpr const char* kPause = "⏸ Pause";
inline constexpr const char* kPauseStyle =
    "background-color: #ff5555; color: #d4d4d4; font-weight: bold; border-radius: 4px;";

inline constexpr const char* kHelp = "[MMB] Pan | [SHIFT+MMB] Orbit | [SCROLL] Zoom";

// The alpha of 200 is out of 255, about 78 % opaque, so the scene shows faintly through the label.
inline constexpr const char* kSiteLabel =
    "background: rgba(30, 34, 40, 200); color: #50fa7b; padding: 10px; border-radius: 5px; "
    "font-weight: bold;";

inline constexpr const char* kDependencyFailure = "Critical Failure: Dependency check failed.";

// Caption and camera preset name of each view button, left to right.
inline constexpr const char* kViewButtons[7][2] = {{"TOP", "top"},       {"FRONT", "front"},
                                                   {"RIGHT", "right"},   {"BOTTOM", "bottom"},
                                                   {"BACK", "back"},     {"LEFT", "left"},
                                                   {"ISO", "iso"}};

}  // namespace tarvik::visualizer::hud
