#ifndef ZORVEC_PLATFORM_PROCESSORCOUNT_H
#define ZORVEC_PLATFORM_PROCESSORCOUNT_H

namespace zorvec::platform {

/** Processors this process may run on (its affinity set), never below 1,
 *  or the override when one is set. */
int processorCount();

/** Sets the count that processorCount() answers; 0 returns to the real count. */
void setProcessorCountOverride(int count);

} // namespace zorvec::platform

#endif
