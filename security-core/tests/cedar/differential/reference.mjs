// The Cedar reference's outcome for one generated case, in the core's vocabulary, following the
// core's order of steps: policy text, then entities, then context, then the request.
import * as reference from "@cedar-policy/cedar-wasm/nodejs";

export function referenceOutcome(c) {
  const policies = { staticPolicies: c.policy };
  if (reference.checkParsePolicySet(policies).type === "failure") return "error:cedar_policy_error";
  if (reference.checkParseEntities({ entities: c.entities }).type === "failure") return "error:cedar_entities_error";
  if (reference.checkParseContext({ context: c.context }).type === "failure") return "error:cedar_context_error";
  const answer = reference.isAuthorized({
    principal: c.principal,
    action: c.action,
    resource: c.resource,
    context: c.context,
    policies,
    entities: c.entities,
  });
  if (answer.type === "failure") {
    // The reference refuses a context that is not a record only when it builds the request.
    if (answer.errors.some((e) => e.message.startsWith("expression is not a record"))) return "error:cedar_context_error";
    return `error:cedar_request_error (${answer.errors.map((e) => e.message).join("; ")})`;
  }
  if (answer.response.diagnostics.errors.length > 0) return "deny:cedar_evaluation_error";
  return answer.response.decision;
}

export const referenceVersion = reference.getCedarVersion();
