#pragma once
// A look at a drop box: applying the messages found there. One look at a drop box at a time: a look holds the box's
// lock (looklock.h). A request is applied with the ordinary exchange and answered; an answer is applied to the replica
// that sent its request. A message may be met again (copied twice, or left by a receiver killed before it removed it):
// it is applied again, its answer replaces the older one, and the versions an application set aside are kept under the
// request's own id, so every answer to it carries them. An answer's changes and its history row are written in one
// transaction. What a look or a moved box leaves behind is cleared or told by the next look. Its entry points
// (applyMessages(), setLookHook()) are declared in maintenance.h.
#include "indirectaddress.h"
#include "indirectsend.h"