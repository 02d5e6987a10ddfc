#pragma once
// What the program sets up before it makes its window.

namespace quelmar {

// Names the program with its application title and gives it the bell icon.
void SetUpApplication();

}  // namespace quelmar
