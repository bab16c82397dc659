#pragma once
// Platform-internal: registering the classes of the unit DBCtrls.
//
// A stored form names classes that a program may never refer to in code. In
// a static library an object file is linked only when something refers to
// it, so each class's source registers it (Register<Class>), DBCtrls.cpp
// runs them all, once, and every source that holds a class calls
// RegisterDBCtrls as it starts: linking any class of the unit links all of
// them.

namespace PlatformInternal {

void RegisterDBCtrls();

void RegisterDBNavigator();
void RegisterDBMemo();

}  // namespace PlatformInternal
