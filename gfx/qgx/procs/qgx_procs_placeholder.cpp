// The procedure table comes here.
