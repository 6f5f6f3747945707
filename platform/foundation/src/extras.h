// Registration of the bundle and archiving classes, called from init.cpp (private).
#pragma once

namespace nsi {

void registerBundle();
void registerCoding();

}  // namespace nsi
