// Switched-off sections: the render reads a copy of the settings in which
// every section named in `disabled_sections` holds its neutral values (the
// stored record keeps its own).
#pragma once

#include "develop/settings.h"

namespace pm::pipeline {

develop::DevelopSettings with_sections_neutral(const develop::DevelopSettings& settings);

}  // namespace pm::pipeline
