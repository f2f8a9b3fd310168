/* Umbrella header of the OPC UA stack. */
#ifndef UA_UA_H_
#define UA_UA_H_

#include <ua/types.h>
#include <ua/nodeids.h>
#include <ua/encoding_binary.h>
#include <ua/encoding_json.h>
#include <ua/encoding_xml.h>
#include <ua/runtime_types.h>
#include <ua/grammar.h>
#include <ua/eventloop.h>
#include <ua/log_stdout.h>
#include <ua/client.h>
#include <ua/server.h>

#endif
