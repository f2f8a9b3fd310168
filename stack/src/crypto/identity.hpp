// The server's side of protected user identity tokens, over any security policy.
#pragma once

#include <ua/securitypolicy.h>
#include <ua/types.h>

namespace ua::crypto {

// The secret of a user-name or issued token encrypted with the policy towards us: the plain text is
// length (UInt32, little endian) | secret | serverNonce. The nonce must be the one we issued last. On
// success secret is a new byte string. BadIdentityTokenInvalid for anything that does not decrypt or
// does not have this form.
UA_StatusCode decryptTokenSecret(const UA_SecurityPolicy *policy, const UA_ByteString &cipher,
                                 const UA_ByteString &serverNonce, UA_ByteString &secret);

// The signature of an X.509 identity token: the user certificate's key over serverCertificate |
// serverNonce, with the policy's certificate signing algorithm. BadUserSignatureInvalid when the algorithm
// or the signature does not match.
UA_StatusCode verifyUserTokenSignature(const UA_SecurityPolicy *policy, const UA_ByteString &userCertificate,
                                       const UA_ByteString &serverCertificate, const UA_ByteString &serverNonce,
                                       const UA_SignatureData &signature);

} // namespace ua::crypto
