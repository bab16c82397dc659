#pragma once
// Starting the toolkit where nobody looks at the screen: every test program,
// the fuzz targets and the benchmark's contenders start the same way.

namespace Testing {

// Qt's offscreen platform unless QT_QPA_PLATFORM names another, and a private
// runtime directory when the environment names none (the toolkit warns in
// every program without one). For a program that starts the toolkit itself.
void UseHeadlessEnvironment();
// The environment above, then the application object started.
void StartHeadless();

}  // namespace Testing
