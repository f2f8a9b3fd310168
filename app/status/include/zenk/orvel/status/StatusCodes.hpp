// The application's status vocabulary: the status codes it sets or tests, named once with the stack's numbers.
#pragma once

#include "zenk/orvel/status/StatusText.hpp"

#include <ua/types.h>

#include <cstdint>

namespace zenk::orvel {

// In numeric order.
inline constexpr std::uint32_t good = UA_STATUSCODE_GOOD;
inline constexpr std::uint32_t uncertain = UA_STATUSCODE_UNCERTAIN;
inline constexpr std::uint32_t uncertainLastUsableValue = UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE;
inline constexpr std::uint32_t badUnexpectedError = UA_STATUSCODE_BADUNEXPECTEDERROR;
inline constexpr std::uint32_t badInternalError = UA_STATUSCODE_BADINTERNALERROR;
inline constexpr std::uint32_t badOutOfMemory = UA_STATUSCODE_BADOUTOFMEMORY;
inline constexpr std::uint32_t badCommunicationError = UA_STATUSCODE_BADCOMMUNICATIONERROR;
inline constexpr std::uint32_t badEncodingError = UA_STATUSCODE_BADENCODINGERROR;
inline constexpr std::uint32_t badDecodingError = UA_STATUSCODE_BADDECODINGERROR;
inline constexpr std::uint32_t badEncodingLimitsExceeded = UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
inline constexpr std::uint32_t badTimeout = UA_STATUSCODE_BADTIMEOUT;
inline constexpr std::uint32_t badServiceUnsupported = UA_STATUSCODE_BADSERVICEUNSUPPORTED;
inline constexpr std::uint32_t badShutdown = UA_STATUSCODE_BADSHUTDOWN;
inline constexpr std::uint32_t badServerNotConnected = UA_STATUSCODE_BADSERVERNOTCONNECTED;
inline constexpr std::uint32_t badServerHalted = UA_STATUSCODE_BADSERVERHALTED;
inline constexpr std::uint32_t badNothingToDo = UA_STATUSCODE_BADNOTHINGTODO;
inline constexpr std::uint32_t badTooManyOperations = UA_STATUSCODE_BADTOOMANYOPERATIONS;
inline constexpr std::uint32_t badDataTypeIdUnknown = UA_STATUSCODE_BADDATATYPEIDUNKNOWN;
inline constexpr std::uint32_t badCertificateInvalid = UA_STATUSCODE_BADCERTIFICATEINVALID;
inline constexpr std::uint32_t badCertificateHostNameInvalid = UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID;
inline constexpr std::uint32_t badCertificateRevocationUnknown = UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN;
inline constexpr std::uint32_t badUserAccessDenied = UA_STATUSCODE_BADUSERACCESSDENIED;
inline constexpr std::uint32_t badSecureChannelIdInvalid = UA_STATUSCODE_BADSECURECHANNELIDINVALID;
inline constexpr std::uint32_t badSessionIdInvalid = UA_STATUSCODE_BADSESSIONIDINVALID;
inline constexpr std::uint32_t badSessionClosed = UA_STATUSCODE_BADSESSIONCLOSED;
inline constexpr std::uint32_t badRequestCancelledByClient = UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT;
inline constexpr std::uint32_t badWaitingForInitialData = UA_STATUSCODE_BADWAITINGFORINITIALDATA;
inline constexpr std::uint32_t badNodeIdInvalid = UA_STATUSCODE_BADNODEIDINVALID;
inline constexpr std::uint32_t badNodeIdUnknown = UA_STATUSCODE_BADNODEIDUNKNOWN;
inline constexpr std::uint32_t badAttributeIdInvalid = UA_STATUSCODE_BADATTRIBUTEIDINVALID;
inline constexpr std::uint32_t badIndexRangeNoData = UA_STATUSCODE_BADINDEXRANGENODATA;
inline constexpr std::uint32_t badNotReadable = UA_STATUSCODE_BADNOTREADABLE;
inline constexpr std::uint32_t badNotWritable = UA_STATUSCODE_BADNOTWRITABLE;
inline constexpr std::uint32_t badOutOfRange = UA_STATUSCODE_BADOUTOFRANGE;
inline constexpr std::uint32_t badNotSupported = UA_STATUSCODE_BADNOTSUPPORTED;
inline constexpr std::uint32_t badNotFound = UA_STATUSCODE_BADNOTFOUND;
inline constexpr std::uint32_t badFilterOperandInvalid = UA_STATUSCODE_BADFILTEROPERANDINVALID;
inline constexpr std::uint32_t badBrowseDirectionInvalid = UA_STATUSCODE_BADBROWSEDIRECTIONINVALID;
inline constexpr std::uint32_t badNodeClassInvalid = UA_STATUSCODE_BADNODECLASSINVALID;
inline constexpr std::uint32_t badNodeAttributesInvalid = UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
inline constexpr std::uint32_t badServerIndexInvalid = UA_STATUSCODE_BADSERVERINDEXINVALID;
inline constexpr std::uint32_t badNoMatch = UA_STATUSCODE_BADNOMATCH;
inline constexpr std::uint32_t badTypeMismatch = UA_STATUSCODE_BADTYPEMISMATCH;
inline constexpr std::uint32_t badTooManySubscriptions = UA_STATUSCODE_BADTOOMANYSUBSCRIPTIONS;
inline constexpr std::uint32_t badTcpServerTooBusy = UA_STATUSCODE_BADTCPSERVERTOOBUSY;
inline constexpr std::uint32_t badTcpSecureChannelUnknown = UA_STATUSCODE_BADTCPSECURECHANNELUNKNOWN;
inline constexpr std::uint32_t badTcpMessageTooLarge = UA_STATUSCODE_BADTCPMESSAGETOOLARGE;
inline constexpr std::uint32_t badRequestTimeout = UA_STATUSCODE_BADREQUESTTIMEOUT;
inline constexpr std::uint32_t badSecureChannelClosed = UA_STATUSCODE_BADSECURECHANNELCLOSED;
inline constexpr std::uint32_t badSecureChannelTokenUnknown = UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN;
inline constexpr std::uint32_t badConfigurationError = UA_STATUSCODE_BADCONFIGURATIONERROR;
inline constexpr std::uint32_t badNotConnected = UA_STATUSCODE_BADNOTCONNECTED;
inline constexpr std::uint32_t badNoData = UA_STATUSCODE_BADNODATA;
inline constexpr std::uint32_t badInvalidArgument = UA_STATUSCODE_BADINVALIDARGUMENT;
inline constexpr std::uint32_t badConnectionRejected = UA_STATUSCODE_BADCONNECTIONREJECTED;
inline constexpr std::uint32_t badConnectionClosed = UA_STATUSCODE_BADCONNECTIONCLOSED;
inline constexpr std::uint32_t badInvalidState = UA_STATUSCODE_BADINVALIDSTATE;
inline constexpr std::uint32_t badOperationAbandoned = UA_STATUSCODE_BADOPERATIONABANDONED;
inline constexpr std::uint32_t badRequestTooLarge = UA_STATUSCODE_BADREQUESTTOOLARGE;
inline constexpr std::uint32_t badResponseTooLarge = UA_STATUSCODE_BADRESPONSETOOLARGE;
inline constexpr std::uint32_t badServerTooBusy = UA_STATUSCODE_BADSERVERTOOBUSY;
inline constexpr std::uint32_t badTcpInternalError = UA_STATUSCODE_BADTCPINTERNALERROR;
inline constexpr std::uint32_t badTcpNotEnoughResources = UA_STATUSCODE_BADTCPNOTENOUGHRESOURCES;
inline constexpr std::uint32_t badRequestInterrupted = UA_STATUSCODE_BADREQUESTINTERRUPTED;
inline constexpr std::uint32_t badSecurityChecksFailed = UA_STATUSCODE_BADSECURITYCHECKSFAILED;

} // namespace zenk::orvel
