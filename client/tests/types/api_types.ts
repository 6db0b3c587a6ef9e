// Each client method's result type against the reply type that openapi-typescript derives from the
// API description: the two must be assignable both ways, so that neither side can gain, lose or
// retype a member (or make a list non-nullable) without this file failing to compile.
import type { paths } from 'kestrow-openapi';
import type { KestrowClient } from '../../kestrow-client.js';

type JsonReply<Path extends keyof paths, Method extends 'get' | 'post'> =
  paths[Path][Method] extends { responses: { 200: { content: { 'application/json': infer Body } } } } ? Body : never;
type Result<Method extends keyof KestrowClient> =
  KestrowClient[Method] extends (...args: never[]) => Promise<infer Value> ? Value : never;
// Distribution is switched off by the brackets, so that a union on one side must match whole.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;

export const agree: {
  ping: Same<Result<'ping'>, JsonReply<'/ping', 'get'>>;
  pair: Same<Result<'pair'>, JsonReply<'/pair', 'get'>>;
  drives: Same<Result<'drives'>, JsonReply<'/drives', 'get'>>;
  list: Same<Result<'list'>, JsonReply<'/list', 'get'>>;
  hash: Same<Result<'hash'>, JsonReply<'/hash', 'get'>>;
  scan: Same<Result<'scan'>, JsonReply<'/scan', 'get'>>;
  search: Same<Result<'search'>, JsonReply<'/search', 'get'>>;
  dirsize: Same<Result<'dirsize'>, JsonReply<'/dirsize', 'get'>>;
  write: Same<Result<'write'>, JsonReply<'/write', 'post'>>;
  mkdir: Same<Result<'mkdir'>, JsonReply<'/mkdir', 'post'>>;
  move: Same<Result<'move'>, JsonReply<'/move', 'post'>>;
  delete: Same<Result<'delete'>, JsonReply<'/delete', 'post'>>;
  rmdir: Same<Result<'rmdir'>, JsonReply<'/rmdir', 'post'>>;
  quit: Same<Result<'quit'>, JsonReply<'/quit', 'post'>>;
} = {
  ping: true,
  pair: true,
  drives: true,
  list: true,
  hash: true,
  scan: true,
  search: true,
  dirsize: true,
  write: true,
  mkdir: true,
  move: true,
  delete: true,
  rmdir: true,
  quit: true,
};

// The error reply is the document's error object, as the client reads it into `agentError`.
type ErrorReply = paths['/list']['get']['responses'][400]['content']['application/json'];
export const errorShape: Same<ErrorReply, { error: string }> = true;
