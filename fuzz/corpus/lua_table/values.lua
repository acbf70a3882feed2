s = { a = "q\"\t\65\x42\u{e9}", ['b c'] = -0x10, [3] = 1.5e2, d = { 1, 2; "x" }, e = true, f = nil, h = ZSTR "$$$/Key=Hello", -- c
 i = [[long
text]], --[[ c ]] j = .5 }
