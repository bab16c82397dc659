#pragma once
// Platform-internal: registering the classes of the unit DB.
//
// A stored form names classes that a program may never refer to in code (a
// data source only loaded from its form). In a static library an object file
// is linked only when something refers to it, so each class's source
// registers it (Register<Class>), DB.cpp runs them all, once, and every
// source that holds a class of the unit calls RegisterDB as it starts:
// linking any class of the unit links all of them.

namespace PlatformInternal {

void RegisterDB();

void RegisterDataSet();
void RegisterDataSource();

}  // namespace PlatformInternal
