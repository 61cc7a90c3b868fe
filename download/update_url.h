// The update URL that marks a wrapper as having no usable update server
// (kPlaceholderUpdateUrl): the build tool writes it into the tail when it is
// given no usable URL, and the extractor recognises it before fetching
// anything from it. It is part of the wrapper's layout.
#pragma once

#include "data/wrapper_layout.h"
