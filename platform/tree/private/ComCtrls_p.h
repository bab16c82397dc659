#pragma once
// Platform-internal: registering the classes of the unit ComCtrls.
//
// A stored form names classes that a program may never refer to in code (a
// tool bar only loaded from its form). In a static library an object file is
// linked only when something refers to it, so each class's source registers
// it (Register<Class>), ComCtrls.cpp runs them all, once, and every source
// that holds a class calls RegisterComCtrls as it starts: linking any class of
// the unit links all of them.

namespace PlatformInternal {

void RegisterComCtrls();

void RegisterTreeView();
void RegisterToolBar();

}  // namespace PlatformInternal
