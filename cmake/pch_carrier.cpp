// Compiled only to build the precompiled headers of cmake/Pch.cmake.
