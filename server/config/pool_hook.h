// The step that ends every configuration load: the instance pool's, connected by the server's
// start-up. Without one (tests of the configuration alone) the load ends without it.
#pragma once

// Reads serverSettings (groupFile, groupName, port, ...) and clears `serverRunning` when this
// copy must stop.
using InstancePoolStep = void (*)(bool& serverRunning);
void setInstancePoolStep(InstancePoolStep step);
