// product_layout.h - where the installer puts the product: its folder and
// the program that the shortcuts and the launch name. The installer installs
// there; qxpack checks a payload's names against the same place (a name
// that would leave the folder, the program missing). Kept here, below both,
// so that neither of them includes the other.
#pragma once

namespace ProductLayout {

// The product's folder, ending with a backslash, and its program.
inline constexpr char ProductFolder[] = "C:\\BRELOX\\";
inline constexpr char ShortcutTarget[] = "C:\\BRELOX\\Brelox.exe";

}  // namespace ProductLayout
