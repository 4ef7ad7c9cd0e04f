// Camera, microphone and screen: only our own interface, only while it shows a live class.
#include <gtest/gtest.h>

#include "app/media_access.h"

namespace vesklar::host {
namespace {

struct Case {
  const char* origin;
  const char* page;
  MediaRequest request;
  bool granted;
};

TEST(MediaAccess, OnlyTheClassGetsTheCameraAndMicrophone) {
  const Case cases[] = {
      {"vesklar://app", "vesklar://app/class/ABCD2345", MediaRequest::CameraAndMicrophone, true},
      {"vesklar://app", "vesklar://app/class/ABCD2345", MediaRequest::Microphone, true},
      {"vesklar://app", "vesklar://app/class/ABCD2345", MediaRequest::Camera, true},
      // Students never share a screen; the coach does from the board the class runs on.
      {"vesklar://app", "vesklar://app/class/ABCD2345", MediaRequest::Screen, false},
      {"vesklar://app", "vesklar://app/tables", MediaRequest::Screen, true},
      {"vesklar://app", "vesklar://app/tables", MediaRequest::CameraAndMicrophone, true},
      // Other screens of the interface.
      {"vesklar://app", "vesklar://app/", MediaRequest::Microphone, false},
      {"vesklar://app", "vesklar://app/games/12", MediaRequest::Camera, false},
      {"vesklar://app", "vesklar://app/class/", MediaRequest::Camera, false},
      {"vesklar://app", "vesklar://app/classes", MediaRequest::Camera, false},
      {"vesklar://app", "vesklar://app/tablesx", MediaRequest::Screen, false},
      // Any other origin, even on the class path (a frame, a page navigated elsewhere).
      {"https://evil.example", "vesklar://app/class/ABCD2345", MediaRequest::Camera, false},
      {"vesklar://other", "vesklar://app/class/ABCD2345", MediaRequest::Camera, false},
      {"vesklar://app", "https://evil.example/class/ABCD2345", MediaRequest::Camera, false},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173/class/ABCD2345", MediaRequest::Camera, false},
      // Features other than capture.
      {"vesklar://app", "vesklar://app/class/ABCD2345", MediaRequest::Other, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grantsMediaAccess(QUrl(QString::fromUtf8(c.origin)), QUrl(QString::fromUtf8(c.page)), c.request),
              c.granted)
        << c.origin << " " << c.page << " " << static_cast<int>(c.request);
  }
}

}  // namespace
}  // namespace vesklar::host
