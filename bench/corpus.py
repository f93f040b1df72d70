#!/usr/bin/env python3
# Writes the benchmark corpus: about MB MiB of logs and CSV text, incompressible
# bytes, and files with store-only extensions (.jpg, .gz), always the same
# for the same size.
#   bench/corpus.py OUT_FOLDER MB
import os, random, sys
out, mb = sys.argv[1], int(sys.argv[2])
rnd = random.Random(20240131)
words = ("pedido cliente estoque nota fiscal pagamento recebido enviado erro aviso conexao "
         "banco tabela registro usuario sessao arquivo transmissao servidor porta tempo").split()
def log(path, size):
    with open(path, "w") as f:
        n = 0
        while n < size:
            line = "2024-01-%02d %02d:%02d:%02d.%03d %-5s [%s] %s %d %s\n" % (
                rnd.randint(1, 31), rnd.randint(0, 23), rnd.randint(0, 59), rnd.randint(0, 59),
                rnd.randint(0, 999), rnd.choice(("INFO", "WARN", "ERROR", "DEBUG")),
                rnd.choice(words), " ".join(rnd.choice(words) for _ in range(rnd.randint(3, 9))),
                rnd.randint(0, 10**6), rnd.choice(words))
            f.write(line)
            n += len(line)
def csv(path, size):
    with open(path, "w") as f:
        n = 0
        while n < size:
            line = "%d;%s;%.2f;%d;%s\n" % (rnd.randint(1, 99999), rnd.choice(words), rnd.random() * 1e4,
                                          rnd.randint(0, 500), rnd.choice(words).upper())
            f.write(line)
            n += len(line)
def rand(path, size):
    with open(path, "wb") as f:
        f.write(os.urandom(size))
M = 1 << 20
parts = [(log, "sistema%d.log", 0.40, 6), (csv, "movimento%d.csv", 0.15, 3),
         (rand, "backup%d.bin", 0.20, 2), (rand, "foto%d.jpg", 0.15, 20), (rand, "pacote%d.gz", 0.10, 2)]
for fn, pattern, share, count in parts:
    for i in range(count):
        fn(os.path.join(out, pattern % i), int(mb * M * share / count))
