// What the store refuses for good: records that a file at its size limit cannot take.
#pragma once

// Before an acknowledgement: settles the batch, and takes out whatever a full file could not hold, as a route goes
// whose programming failed, so that nothing acknowledged depends on a record that a restart would not find.
void tarvik_settle_store();
