/* Contract programs: code at 0x10000, read-only data right after it, no
   writable sections (a run starts from a fresh image; state lives in storage). */
ENTRY(_start)

PHDRS {
  text PT_LOAD FLAGS(5);
  rodata PT_LOAD FLAGS(4);
  stack PT_GNU_STACK FLAGS(6);
}

SECTIONS {
  . = 0x10000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.* .srodata .srodata.*) } :rodata
  /DISCARD/ : { *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* .comment .riscv.attributes .note.*) }
}
