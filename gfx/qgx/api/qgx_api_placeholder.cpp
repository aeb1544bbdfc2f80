// The API objects' code starts with the op-record stream.
