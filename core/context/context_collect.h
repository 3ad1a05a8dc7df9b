#pragma once
// The provider-context collect request: the signed "context_collect"
// envelope that answers an accepted challenge and hands the service the
// owner's marketplace key with pre-signed marketplace requests, and the saved
// record that describes it.
//
// The key and the pre-signed signatures live only in wiping buffers: the
// envelope, its signed bytes and the body are written here by hand into
// SecretText instead of through JSON value trees, whose texts are ordinary
// strings that would leave copies in freed memory.

#include <cstdint>
#include <string>
#include <vector>

#include "core/context/challenge_reply.h"
#include "core/context/context_failure.h"
#include "core/context/saved_collect.h"
#include "core/protocol/capabilities.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/util/secret_bytes.h"

namespace bw {

// One marketplace request signed on the desktop, and the owner's key with
// the probe requests handed to the service: the signed probe's own records.
using PresignedMrrRequest = Header;
using DelegatedMrrRequests = Capabilities;

inline constexpr const char* kContextCollectOperation = "context_collect";
inline constexpr std::size_t kMaxDelegatedBytes = 4096;

// Invalid when the requests are not valid capabilities (the key's form, 1 to
// 10 rental pages, each nonce and signature of its form, nonces strictly
// increasing from whoami through rig_mine to the pages in order) or the
// delegated object's compact text exceeds 4,096 bytes.
ContextStatus check_delegated_mrr_requests(const DelegatedMrrRequests& delegated);

// Builds and signs the collect request for `challenge` (already accepted)
// and its saved record, signed by the installation. In order: Identity for
// the signer's session identity or issue time; Binding when the challenge is
// of another session or epoch, or `issued_at` lies outside
// [challenge issued_at - 5, dispatch_deadline); Invalid for the challenge id
// or the delegated requests; then the request id is drawn (NoEntropy);
// Malformed when the body would exceed 262,144 bytes.
ContextResult<PendingContextCollect> build_context_collect_request(
    const InstallationSigner& signer, std::uint64_t issued_at, const ChallengeReply& challenge,
    const DelegatedMrrRequests& delegated, RandomSource& random);

}  // namespace bw
