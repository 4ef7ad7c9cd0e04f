#pragma once

#include <QUrl>

namespace vesklar::host {

// What a page asks to capture.
enum class MediaRequest { Microphone, Camera, CameraAndMicrophone, Screen, Other };

// Camera and microphone go only to our own interface while it shows a live class (the class page, or
// the analysis board where the coach runs it); sharing the screen only to the coach's board. Anything
// else, and any other origin, is refused.
bool grantsMediaAccess(const QUrl& origin, const QUrl& page, MediaRequest request);

}  // namespace vesklar::host
